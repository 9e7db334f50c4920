#pragma once
#include <functional>
#include <string>

#include "base/result.hpp"
#include "platform/hotkey/accelerator.hpp"

namespace zilt::platform {

// Which source holds the hotkey, and what a person can do where none can.
struct HotkeyStatus {
    std::string source;   // "keybinder", "portal", "kglobalaccel"; empty when none holds it
    std::string trigger;  // the desktop's own text for the bound key; empty when it gave none
    // Where no source works, a desktop shortcut running `command` is the way:
    // "gnome" (written on request), "sway" or "hyprland" (a config line), or empty.
    std::string desktop;
    std::string command;  // the program's absolute path with --show
    // Set while a bound key is dead: its service went away or ended the
    // binding. The source binds again by itself when the service is back.
    std::string unavailable;
    // After a grab nothing could take: why the sources failed; "none" when
    // this desktop has no source at all. Empty when a source only refused
    // the key.
    std::string fault;
};

// System-wide key grabs. At most one is held by the core at a time.
class Hotkeys {
  public:
    virtual ~Hotkeys() = default;
    virtual void release_all() = 0;
    // Without waiting: `done` runs on the main thread with the outcome, false
    // when the grab fails (taken by another program, or unsupported here).
    virtual void grab_async(const Accelerator& accel, std::function<void()> on_press,
                            std::function<void(bool)> done) = 0;
    virtual HotkeyStatus status() const { return {}; }
    // Writes a desktop keyboard shortcut that runs the program on `accel`;
    // true when written, false when one was there already.
    virtual TextResult<bool> add_desktop_shortcut(const Accelerator& accel) {
        return TextResult<bool>::failure("this desktop takes no shortcut from here");
    }
};

}  // namespace zilt::platform

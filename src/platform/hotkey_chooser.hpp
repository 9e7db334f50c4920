#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/hotkeys.hpp"

namespace zilt::platform {

// One way of hearing a system-wide key press on this desktop.
class HotkeySource : public Hotkeys {
  public:
    virtual const char* name() const = 0;
    // Whether the source answers here at all; grabs nothing.
    virtual bool available() = 0;
    // After a failed grab: why the source itself failed (an error answer, no
    // answer in time); empty when only the key could not be had.
    virtual std::string fault() const { return {}; }
};

// Where no source works: a desktop keyboard shortcut running the program.
struct DesktopShortcutRoute {
    std::string desktop;  // "gnome", "sway", "hyprland"; empty when none is known
    std::string command;  // the program's absolute path with --show
    // Writes the shortcut (GNOME only); true when added, false when already there.
    std::function<TextResult<bool>(const Accelerator&, const std::string& command)> write;
};

// The first source that works, in the order given. A source that is missing
// or fails is passed over for the rest of the run; one that only refuses the
// key keeps its place, so the caller's fallback key is tried on it.
class HotkeyChooser : public Hotkeys {
  public:
    explicit HotkeyChooser(std::vector<std::unique_ptr<HotkeySource>> sources,
                           DesktopShortcutRoute route = {});
    void release_all() override;
    bool grab(const Accelerator& accel, std::function<void()> on_press) override;
    HotkeyStatus status() const override;
    TextResult<bool> add_desktop_shortcut(const Accelerator& accel) override;

  private:
    std::vector<std::unique_ptr<HotkeySource>> sources_;
    DesktopShortcutRoute route_;
    std::size_t next_ = 0;  // the sources before it are missing here or failed
    HotkeySource* holder_ = nullptr;
};

}  // namespace zilt::platform

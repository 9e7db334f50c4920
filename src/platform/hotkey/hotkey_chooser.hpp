#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/hotkey/hotkeys.hpp"

namespace zilt::platform {

// One way of hearing a system-wide key press on this desktop.
class HotkeySource : public Hotkeys {
  public:
    virtual const char* name() const = 0;
    // Whether the source answers here at all; grabs nothing. `done` runs on
    // the main thread, before probe returns where the answer is at hand.
    virtual void probe(std::function<void(bool)> done) = 0;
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
    // One grab at a time: the caller waits for `done` before the next.
    void grab_async(const Accelerator& accel, std::function<void()> on_press,
                    std::function<void(bool)> done) override;
    HotkeyStatus status() const override;
    TextResult<bool> add_desktop_shortcut(const Accelerator& accel) override;

  private:
    // Skips the sources missing here; `then(false)` when none is left.
    void with_next_available(std::function<void(bool)> then);
    // After `source` failed to grab: true when the next source is to be tried.
    bool passed_over(HotkeySource& source);
    void try_from_next(const Accelerator& accel, std::function<void()> on_press,
                       std::function<void(bool)> done);

    std::vector<std::unique_ptr<HotkeySource>> sources_;
    DesktopShortcutRoute route_;
    std::size_t next_ = 0;  // the sources before it are missing here or failed
    HotkeySource* holder_ = nullptr;
    std::string fault_;         // why the last grab failed at the source; see HotkeyStatus
    std::string last_failure_;  // the fault of the source passed over last
    bool any_present_ = false;  // whether any source ever answered here
};

}  // namespace zilt::platform

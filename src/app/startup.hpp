#pragma once
#include <functional>
#include <optional>
#include <string>

#include "lib/command_error.hpp"
#include "tray/tray_menu.hpp"

namespace zilt {

class Core;

// What the setup sequence needs from the program around the core.
struct SetupHooks {
    tray::Actions tray;  // the update item's action is the core's update service unless set here
    // Called on the main thread once the steps that wait for the keychain are done.
    std::function<void()> finished;
};

// True when the stored roster text names at least one paired device.
bool roster_is_paired(const CmdResult<std::optional<std::string>>& stored);

// The setup sequence, run once on the main thread when the event loop starts:
// window events, tray, updates, hotkey (stored, then the two defaults), login
// item, and the popup shown at once when nothing is paired. What needs the
// keychain finishes later, on the main thread (hooks.finished). Only a tray
// that cannot be built fails it.
TextStatus run_setup(Core& core, const SetupHooks& hooks);

}  // namespace zilt

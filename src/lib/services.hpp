#pragma once
#include <functional>
#include <optional>
#include <string>

#include "base/task_runtime.hpp"
#include "lib/command_table.hpp"
#include "lib/hotkey.hpp"
#include "lib/secure_storage.hpp"
#include "lib/settings.hpp"
#include "platform/platform.hpp"

namespace zilt {

// What every module's commands build on: the platform facilities, the task
// runtime, the keychain, the hotkey service and the command table.
// What the setup read for the page's first screen, so that the page need
// not wait for the keychain: whether a phone is paired and, when none is, the
// device's public key for the pairing code. Main thread only.
struct StartState {
    bool paired = false;
    std::string device_public_key;  // empty when paired, or when it could not be read
};

class Services {
  public:
    // `on_hotkey` runs on the main thread at each press of the registered accelerator.
    Services(platform::Platform& platform, TaskRuntime& tasks,
             std::function<void()> on_hotkey = {});
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;

    platform::Platform& platform;
    TaskRuntime& tasks;
    Keychain keychain;
    HotkeyService hotkeys;
    CommandTable commands;
    SettingsMemo settings_memo;
    std::optional<StartState> start_state;  // none until the setup has read it

    // Turns the login item on or off; a failure is only logged.
    void apply_login_item(bool enabled);
    // load_settings, remembered in settings_memo.
    Settings read_settings();
};

// The body of set_hotkey, a step of a staged command on the main thread:
// grabs `accel` or the fallback here, stores the outcome on the serial lane,
// then calls `then` with it (empty when nothing could be grabbed).
void apply_hotkey(Services& core, const std::string& accel, const CommandDone& done,
                  std::function<void(const std::string&)> then);

// This module's command groups, each registered into services.commands.
void add_identity_commands(Services& services);
void add_storage_commands(Services& services);
void add_settings_commands(Services& services);
void add_shell_commands(Services& services);
// device_sign and device_clear: registered by tools only, never in the page's table.
void add_device_key_tool_commands(Services& services);

}  // namespace zilt

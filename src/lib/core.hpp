#pragma once
#include <functional>

#include "clipboard/secret_copy.hpp"
#include "lib/command_table.hpp"
#include "lib/hotkey.hpp"
#include "lib/secure_storage.hpp"
#include "lib/task_runtime.hpp"
#include "platform/platform.hpp"

namespace zilt {

// The native core shared by the desktop app and the headless tools: the
// platform facilities, the keychain, the hotkey service and the command table.
class Core {
public:
    // `on_hotkey` runs on the main thread at each press of the registered accelerator.
    Core(platform::Platform& platform, TaskRuntime& tasks, std::function<void()> on_hotkey = {});

    platform::Platform& platform;
    TaskRuntime& tasks;
    Keychain keychain;
    HotkeyService hotkeys;
    CommandTable commands;
    // copy_secret's state, read by the clipboard watcher.
    clipboard::SecretCopy secret_copy;

    // Turns the login item on or off; a failure is ignored.
    void apply_login_item(bool enabled);
};

// Command groups, each registered into core.commands.
void add_identity_commands(Core& core);
void add_storage_commands(Core& core);
void add_settings_commands(Core& core);
void add_shell_commands(Core& core);
void add_clipboard_commands(Core& core);

}  // namespace zilt

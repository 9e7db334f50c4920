#include "lib/core.hpp"

#include "relay/relay_commands.hpp"

namespace zilt {

Core::Core(platform::Platform& p, TaskRuntime& t, std::function<void()> on_hotkey)
    : platform(p),
      tasks(t),
      keychain(p.secrets),
      hotkeys(p.hotkeys, keychain, std::move(on_hotkey)),
      commands(p.main_thread, t),
      secret_copy(p.clipboard, [&t](std::chrono::milliseconds delay, std::function<void()> task) {
          t.after(delay, std::move(task));
      }) {
    add_identity_commands(*this);
    add_storage_commands(*this);
    add_settings_commands(*this);
    add_shell_commands(*this);
    add_clipboard_commands(*this);
    add_relay_commands(*this);
}

void Core::apply_login_item(bool enabled) { (void)platform.login_item.set_enabled(enabled); }

}  // namespace zilt

#include "app/core.hpp"

#include "clipboard/clipboard_commands.hpp"
#include "relay/relay_commands.hpp"

namespace zilt {

Core::Core(platform::Platform& p, TaskRuntime& t, std::function<void()> on_hotkey)
    : Services(p, t, std::move(on_hotkey)),
      secret_copy(p.clipboard, [this](std::chrono::milliseconds delay, std::function<void()> task) {
          clear_timer.after(delay, std::move(task));
      }) {
    add_identity_commands(*this);
    add_storage_commands(*this);
    add_settings_commands(*this);
    add_shell_commands(*this);
    add_clipboard_commands(*this, secret_copy);
    add_relay_commands(*this);
}

}  // namespace zilt

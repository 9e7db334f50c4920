#include "app/core.hpp"

#include "build_config.hpp"
#include "clipboard/clipboard_commands.hpp"
#include "relay/relay_commands.hpp"
#include "update/update_commands.hpp"

namespace zilt {

Core::Core(platform::Platform& p, TaskRuntime& t, std::function<void()> on_hotkey,
           CoreOptions options)
    : Services(p, t, std::move(on_hotkey)),
      secret_copy(p.clipboard, options.clear_clock ? *options.clear_clock : clear_timer),
      clip_watcher(
          {p.clipboard,
           [&p](const nlohmann::json& capture) { p.events.emit("zilt://clip-capture", capture); },
           [this](const std::string& text) { return secret_copy.is_own_text(text); }, t}),
      update_log(options.update_log),
      updates(p, options.updater ? *options.updater : no_updater_, t, update_log, build::kVersion,
              options.update_limits) {
    add_identity_commands(*this);
    add_storage_commands(*this);
    add_settings_commands(*this);
    add_shell_commands(*this);
    add_clipboard_commands(*this, secret_copy, clip_watcher);
    add_relay_commands(*this);
    add_update_commands(*this, updates);
}

}  // namespace zilt

#include "lib/services.hpp"

namespace zilt {

Services::Services(platform::Platform& p, TaskRuntime& t, std::function<void()> on_hotkey)
    : platform(p),
      tasks(t),
      keychain(p.secrets),
      hotkeys(p.hotkeys, keychain, std::move(on_hotkey)),
      commands(p.main_thread, t) {}

void Services::apply_login_item(bool enabled) { (void)platform.login_item.set_enabled(enabled); }

}  // namespace zilt

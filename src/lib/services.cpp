#include "lib/services.hpp"

#include <cstdio>

namespace zilt {

Services::Services(platform::Platform& p, TaskRuntime& t, std::function<void()> on_hotkey)
    : platform(p),
      tasks(t),
      keychain(p.secrets),
      hotkeys(p.hotkeys, keychain, std::move(on_hotkey)),
      commands(p.main_thread, t) {}

void Services::apply_login_item(bool enabled) {
    // Nothing to answer to, but the person may wonder why the program does not start at login.
    if (const auto applied = platform.login_item.set_enabled(enabled); !applied)
        std::fprintf(stderr, "[zilt] %s\n", applied.error().c_str());
}

Settings Services::read_settings() {
    Settings s = load_settings(keychain);
    settings_memo.note(s);
    return s;
}

}  // namespace zilt

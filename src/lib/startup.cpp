#include "lib/startup.hpp"

#include "lib/core.hpp"
#include "lib/popup.hpp"
#include "lib/settings.hpp"

namespace zilt {

namespace {
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string trimmed(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && is_space(s[b])) ++b;
    while (e > b && is_space(s[e - 1])) --e;
    return s.substr(b, e - b);
}
}  // namespace

bool roster_is_paired(const CmdResult<std::optional<std::string>>& stored) {
    if (!stored.ok() || !stored.value()) return false;
    const std::string text = trimmed(*stored.value());
    return !text.empty() && text != "[]";
}

TextStatus run_setup(Core& core, const SetupHooks& hooks) {
    platform::PopupWindow& window = core.platform.window;
    if (window.exists()) {
        window.hide();
        window.set_event_handlers({
            .close_requested = [&window] { window.hide(); },
            .focus_lost = [&core] { core.platform.events.emit("zilt://blur", nullptr); },
        });
    }

    const auto built = core.platform.tray.build(
        tray::menu_entries(),
        {.on_item = [&core, actions = hooks.tray](const std::string& id) { tray::on_item(core, actions, id); },
         .on_click = [&core] { tray::on_click(core); }});
    if (!built) return TextStatus::failure("tray: " + built.error());

    if (hooks.start_updates) hooks.start_updates();

    core.hotkeys.register_at_startup(load_settings(core.keychain).hotkey);
    core.apply_login_item(load_settings(core.keychain).start_on_login);

    if (!roster_is_paired(core.keychain.get(entry::kRoster))) (void)show_popup(window);
    return {};
}

}  // namespace zilt

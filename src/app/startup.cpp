#include "app/startup.hpp"

#include "app/core.hpp"
#include "base/utf8_text.hpp"
#include "lib/identity.hpp"
#include "lib/popup.hpp"
#include "lib/roster_status.hpp"
#include "lib/settings.hpp"

namespace zilt {

bool roster_is_paired(const CmdResult<std::optional<std::string>>& stored) {
    if (!stored.ok() || !stored.value()) return false;
    const std::string roster = text::trim(*stored.value());
    return !roster.empty() && roster != "[]";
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

    tray::Actions actions = hooks.tray;
    if (!actions.update_clicked) actions.update_clicked = [&core] { core.updates.tray_clicked(); };
    const auto built = core.platform.tray.build(
        tray::menu_entries(),
        {.on_item = [&core,
                     actions](const std::string& id) { tray::on_item(core.platform, actions, id); },
         .on_click = [&core] { tray::on_click(core.platform); }});
    if (!built) return TextStatus::failure("tray: " + built.error());

    core.updates.start();

    // The keychain can keep a read waiting for seconds (an unlock prompt, a
    // slow D-Bus peer): the stored state is read on the serial lane and the
    // rest of the setup comes back to the main thread with it.
    core.tasks.post_serial([&core, finished = hooks.finished] {
        auto stored_roster = core.keychain.get(entry::kRoster);
        const Settings settings = core.read_settings();
        core.platform.front_app.set_page_addresses(settings.read_page_addresses);
        // Unpaired, the first screen is the pairing code, which needs the
        // device key (made here on the first start): read it now, while the
        // page is still loading, rather than after the page asks.
        StartState start;
        start.paired = roster_is_paired(stored_roster);
        if (!start.paired)
            if (auto key = load_or_create_identity(core.keychain))
                start.device_public_key = key.value().public_key_b64();
        core.platform.main_thread.post(
            [&core, stored_roster = std::move(stored_roster), settings, start, finished] {
                core.start_state = start;
                core.platform.tray.set_status_text(
                    roster_status_line(stored_roster ? stored_roster.value() : std::nullopt));
                core.hotkeys.register_at_startup(settings.hotkey);
                core.apply_login_item(settings.start_on_login);
                if (!start.paired) (void)show_popup(core.platform.window);
                if (finished) finished();
            });
    });
    return {};
}

}  // namespace zilt

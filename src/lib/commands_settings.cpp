#include "lib/services.hpp"
#include "lib/settings.hpp"

namespace zilt {

void add_settings_commands(Services& core) {
    core.commands.add("settings_load", Runs::serial, [&core](const ArgReader&) -> CommandJob {
        return
            [&core]() -> CmdResult<ordered_json> { return load_settings(core.keychain).to_json(); };
    });

    // Keychain on the serial lane, the hotkey grab on the main thread.
    core.commands.add_staged(
        "settings_save", Runs::serial, [&core](const ArgReader& args) -> StagedJob {
            auto next = Settings::from_json(args.object("next"));
            if (!next)
                throw ArgumentError("invalid args for command settings_save: argument next: " +
                                    next.error());
            return [&core, next = next.value()](const CommandDone& done) {
                const Settings before = load_settings(core.keychain);
                if (auto saved = save_settings(core.keychain, next); !saved)
                    return done(CmdResult<ordered_json>::failure(saved.error()));
                if (next.start_on_login != before.start_on_login)
                    core.apply_login_item(next.start_on_login);
                if (next.read_page_addresses != before.read_page_addresses)
                    core.platform.front_app.set_page_addresses(next.read_page_addresses);
                if (next.hotkey == before.hotkey) return done(ordered_json(nullptr));
                core.commands.then_main(done, [&core, accel = next.hotkey, done] {
                    apply_hotkey(core, accel, done,
                                 [done](const std::string&) { done(ordered_json(nullptr)); });
                });
            };
        });
}

}  // namespace zilt

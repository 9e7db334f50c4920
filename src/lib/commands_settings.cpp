#include "lib/services.hpp"
#include "lib/settings.hpp"

namespace zilt {
namespace {

// Stores `next` over `before`, then applies what changed: the login item here
// (serial lane), the hotkey grab on the main thread.
void store_and_apply(Services& core, const Settings& before, const Settings& next,
                     const CommandDone& done) {
    if (auto saved = save_settings(core.keychain, next); !saved)
        return done(CmdResult<ordered_json>::failure(saved.error()));
    core.settings_memo.note(next);
    if (next.start_on_login != before.start_on_login) core.apply_login_item(next.start_on_login);
    if (next.read_page_addresses != before.read_page_addresses)
        core.platform.front_app.set_page_addresses(next.read_page_addresses);
    if (next.hotkey == before.hotkey) return done(ordered_json(nullptr));
    core.commands.then_main(done, [&core, accel = next.hotkey, done] {
        apply_hotkey(core, accel, done,
                     [done](const std::string&) { done(ordered_json(nullptr)); });
    });
}

}  // namespace

void add_settings_commands(Services& core) {
    core.commands.add("settings_load", Runs::serial, [&core](const ArgReader&) -> CommandJob {
        return [&core]() -> CmdResult<ordered_json> { return core.read_settings().to_json(); };
    });

    // The whole record: fields it leaves out go back to their defaults.
    core.commands.add_staged(
        "settings_save", Runs::serial, [&core](const ArgReader& args) -> StagedJob {
            auto next = Settings::from_json(args.object("next"));
            if (!next)
                throw ArgumentError("invalid args for command settings_save: argument next: " +
                                    next.error());
            return [&core, next = next.value()](const CommandDone& done) {
                store_and_apply(core, core.read_settings(), next, done);
            };
        });

    // Only the fields named, merged into what is stored now: two screens that
    // each change their own field never undo each other's change.
    core.commands.add_staged(
        "settings_update", Runs::serial, [&core](const ArgReader& args) -> StagedJob {
            const auto& changes = args.object("changes");
            if (auto checked = Settings::defaults().with(changes); !checked)
                throw ArgumentError("invalid args for command settings_update: argument changes: " +
                                    checked.error());
            return [&core, changes = nlohmann::json(changes)](const CommandDone& done) {
                auto before = read_stored_settings(core.keychain);
                if (!before) return done(CmdResult<ordered_json>::failure(before.error()));
                core.settings_memo.note(before.value());
                store_and_apply(core, before.value(), before.value().with(changes).value(), done);
            };
        });
}

}  // namespace zilt

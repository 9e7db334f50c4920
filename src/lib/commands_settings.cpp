#include "lib/services.hpp"
#include "lib/settings.hpp"

namespace zilt {

void add_settings_commands(Services& core) {
    core.commands.add("settings_load", Runs::serial, [&core](const ArgReader&) -> CommandJob {
        return
            [&core]() -> CmdResult<ordered_json> { return load_settings(core.keychain).to_json(); };
    });

    core.commands.add("settings_save", Runs::main, [&core](const ArgReader& args) -> CommandJob {
        auto next = Settings::from_json(args.object("next"));
        if (!next)
            throw ArgumentError("invalid args for command settings_save: argument next: " +
                                next.error());
        return [&core, next = next.value()]() -> CmdResult<ordered_json> {
            const Settings before = load_settings(core.keychain);
            if (auto saved = save_settings(core.keychain, next); !saved)
                return CmdResult<ordered_json>::failure(saved.error());
            if (next.hotkey != before.hotkey) (void)core.hotkeys.apply_hotkey(next.hotkey);
            if (next.start_on_login != before.start_on_login)
                core.apply_login_item(next.start_on_login);
            return ordered_json(nullptr);
        };
    });
}

}  // namespace zilt

#include "lib/popup.hpp"
#include "lib/services.hpp"

namespace zilt {

void add_shell_commands(Services& core) {
    core.commands.add("set_tray_status", Runs::main, [&core](const ArgReader& args) -> CommandJob {
        return [&core, text = args.text("text")]() -> CmdResult<ordered_json> {
            core.platform.tray.set_status_text(text);
            return ordered_json(nullptr);
        };
    });

    core.commands.add("show_popup", Runs::main, [&core](const ArgReader&) -> CommandJob {
        return [&core]() -> CmdResult<ordered_json> {
            if (auto shown = show_popup(core.platform.window); !shown)
                return CmdResult<ordered_json>::failure(CommandError::other(shown.error()));
            return ordered_json(nullptr);
        };
    });

    core.commands.add("hide_popup", Runs::main, [&core](const ArgReader&) -> CommandJob {
        return [&core]() -> CmdResult<ordered_json> {
            hide_popup(core.platform.window);
            return ordered_json(nullptr);
        };
    });

    core.commands.add("set_hotkey", Runs::main, [&core](const ArgReader& args) -> CommandJob {
        return [&core, accel = args.text("accel")]() -> CmdResult<ordered_json> {
            return ordered_json(core.hotkeys.apply_hotkey(accel));
        };
    });
}

}  // namespace zilt

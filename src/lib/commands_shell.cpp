#include "lib/core.hpp"

namespace zilt {

void add_shell_commands(Core& core) {
    core.commands.add("set_tray_status", Runs::main, [&core](const ArgReader& args) -> CommandJob {
        return [&core, text = args.text("text")]() -> CmdResult<ordered_json> {
            core.platform.tray.set_status_text(text);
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

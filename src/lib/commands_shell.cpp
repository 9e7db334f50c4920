#include "lib/popup.hpp"
#include "lib/services.hpp"

namespace zilt {

void apply_hotkey(Services& core, const std::string& accel, const CommandDone& done,
                  std::function<void(const std::string&)> then) {
    core.hotkeys.grab_with_fallback(
        accel, [&core, done, then = std::move(then)](const std::string& registered) {
            if (registered.empty()) return then(registered);
            core.commands.then_serial(done, [&core, registered, then] {
                core.hotkeys.remember(registered);
                then(registered);
            });
        });
}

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

    // Which source holds the hotkey, for Settings; with no source, the
    // desktop shortcut a person can make instead.
    core.commands.add("hotkey_status", Runs::main, [&core](const ArgReader&) -> CommandJob {
        return [&core]() -> CmdResult<ordered_json> {
            const auto s = core.platform.hotkeys.status();
            return ordered_json{{"source", s.source},           {"trigger", s.trigger},
                                {"desktop", s.desktop},         {"command", s.command},
                                {"unavailable", s.unavailable}, {"fault", s.fault}};
        };
    });

    // Only when the person asks: a keyboard shortcut of the desktop's own
    // that runs this program. True when added, false when it was there.
    core.commands.add(
        "desktop_shortcut_add", Runs::main, [&core](const ArgReader& args) -> CommandJob {
            const auto accel = parse_accelerator(args.text("accel"));
            if (!accel)
                throw ArgumentError(
                    "invalid args for command desktop_shortcut_add: argument "
                    "accel: not an accelerator");
            return [&core, accel = *accel]() -> CmdResult<ordered_json> {
                auto added = core.platform.hotkeys.add_desktop_shortcut(accel);
                if (!added)
                    return CmdResult<ordered_json>::failure(CommandError::other(added.error()));
                return ordered_json(added.value());
            };
        });

    // Starts on the serial lane so that it lands behind keychain work queued
    // before it (the stored hotkey setup grabs); grabs on the main thread and
    // stores the outcome back on the lane.
    core.commands.add_staged(
        "set_hotkey", Runs::serial, [&core](const ArgReader& args) -> StagedJob {
            return [&core, accel = args.text("accel")](const CommandDone& done) {
                core.commands.then_main(done, [&core, accel, done] {
                    apply_hotkey(core, accel, done, [done](const std::string& registered) {
                        done(ordered_json(registered));
                    });
                });
            };
        });
}

}  // namespace zilt

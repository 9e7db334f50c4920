#include "clipboard/secret_copy.hpp"
#include "lib/core.hpp"
#include "lib/settings.hpp"

namespace zilt {

void add_clipboard_commands(Core& core) {
    core.commands.add("copy_secret", Runs::main, [&core](const ArgReader& args) -> CommandJob {
        return [&core, value = args.text("value")]() -> CmdResult<ordered_json> {
            const auto copied =
                core.secret_copy.copy(value, [&core] { return load_settings(core.keychain).clipboard_clear_secs; });
            if (!copied) return CmdResult<ordered_json>::failure(copied.error());
            return ordered_json(nullptr);
        };
    });
}

}  // namespace zilt

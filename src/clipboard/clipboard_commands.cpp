#include "clipboard/clipboard_commands.hpp"
#include "base/wipe.hpp"
#include "lib/settings.hpp"

namespace zilt {

void add_clipboard_commands(Services& core, clipboard::SecretCopy& secret_copy) {
    core.commands.add("copy_secret", Runs::main, [&core, &secret_copy](const ArgReader& args) -> CommandJob {
        // The value is usually a password: the job's own copy is wiped once it ran.
        return [&core, &secret_copy, value = args.text("value")]() mutable -> CmdResult<ordered_json> {
            const auto copied =
                secret_copy.copy(value, [&core] { return load_settings(core.keychain).clipboard_clear_secs; });
            wipe(value);
            if (!copied) return CmdResult<ordered_json>::failure(copied.error());
            return ordered_json(nullptr);
        };
    });
}

}  // namespace zilt

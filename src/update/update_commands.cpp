#include "update/update_commands.hpp"

namespace zilt {

void add_update_commands(Services& services, update::UpdateService& updates) {
    services.commands.add("update_status", Runs::main, [&updates](const ArgReader&) -> CommandJob {
        return [&updates]() -> CmdResult<ordered_json> { return updates.status().to_json(); };
    });
    services.commands.add("update_check", Runs::main, [&updates](const ArgReader&) -> CommandJob {
        return [&updates]() -> CmdResult<ordered_json> {
            updates.start_asked_check();
            return ordered_json(nullptr);
        };
    });
    services.commands.add("update_install", Runs::main, [&updates](const ArgReader&) -> CommandJob {
        return [&updates]() -> CmdResult<ordered_json> {
            updates.install();
            return ordered_json(nullptr);
        };
    });
}

}  // namespace zilt

#include <array>
#include <nlohmann/json.hpp>

#include "base/wipe.hpp"
#include "lib/roster_status.hpp"
#include "lib/services.hpp"

namespace zilt {
namespace {

CmdResult<ordered_json> done(const CmdStatus& s) {
    if (!s) return CmdResult<ordered_json>::failure(s.error());
    return ordered_json(nullptr);
}

// Stores the text unchanged, but only when it is a JSON document. The roster
// and the clip group hold session and group keys: the check reads the text
// with the wiping reader, and the text is wiped once stored.
CmdResult<ordered_json> save_json_text(Keychain& keychain, const char* account, std::string& text) {
    try {
        const auto parsed = SecretJson::parse(text);
        (void)parsed;
    } catch (const nlohmann::json::parse_error& e) {
        wipe(text);
        return CmdResult<ordered_json>::failure(CommandError::json(e.what()));
    }
    auto stored = done(keychain.set(account, text));
    wipe(text);
    return stored;
}

// The stored text as the command's answer; the keychain's copy is wiped (the
// answer's own is wiped by whoever sends it on).
CmdResult<ordered_json> stored_text(CmdResult<std::optional<std::string>> read,
                                    ordered_json when_absent) {
    if (!read) return CmdResult<ordered_json>::failure(read.error());
    if (!read.value()) return when_absent;
    ordered_json out(*read.value());
    wipe(*read.value());
    return out;
}

}  // namespace

void add_storage_commands(Services& core) {
    auto& t = core.commands;

    t.add("roster_load", Runs::serial, [&core](const ArgReader&) -> CommandJob {
        return [&core]() -> CmdResult<ordered_json> {
            return stored_text(core.keychain.get(entry::kRoster), "[]");
        };
    });
    t.add("roster_save", Runs::serial, [&core](const ArgReader& args) -> CommandJob {
        // Held as the status line reads it, so no copy of the session keys is made for it.
        return [&core, json = std::optional<std::string>(args.text("json"))]() mutable {
            const std::string status = roster_status_line(json);
            auto saved = save_json_text(core.keychain, entry::kRoster, *json);
            if (saved) core.platform.tray.set_status_text(status);
            return saved;
        };
    });
    t.add("roster_clear", Runs::serial, [&core](const ArgReader&) -> CommandJob {
        return [&core]() -> CmdResult<ordered_json> {
            auto s = core.keychain.remove(entry::kRoster);
            if (s) core.platform.tray.set_status_text(kNotPaired);
            return done(s);
        };
    });

    t.add("clip_group_load", Runs::serial, [&core](const ArgReader&) -> CommandJob {
        return [&core]() -> CmdResult<ordered_json> {
            return stored_text(core.keychain.get(entry::kClipGroup), nullptr);
        };
    });
    t.add("clip_group_save", Runs::serial, [&core](const ArgReader& args) -> CommandJob {
        return [&core, json = args.text("json")]() mutable {
            return save_json_text(core.keychain, entry::kClipGroup, json);
        };
    });
    t.add("clip_group_clear", Runs::serial, [&core](const ArgReader&) -> CommandJob {
        return [&core] { return done(core.keychain.remove(entry::kClipGroup)); };
    });

    t.add("reset_all", Runs::serial, [&core](const ArgReader&) -> CommandJob {
        return [&core]() -> CmdResult<ordered_json> {
            static constexpr std::array kOrder{entry::kRoster, entry::kSettings, entry::kClipGroup,
                                               entry::kDeviceIdentity};
            for (const char* account : kOrder) {
                auto s = core.keychain.remove(account);
                if (!s) return CmdResult<ordered_json>::failure(s.error());
            }
            core.platform.tray.set_status_text(kNotPaired);
            return ordered_json(nullptr);
        };
    });
}

}  // namespace zilt

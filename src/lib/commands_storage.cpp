#include <array>
#include <nlohmann/json.hpp>

#include "lib/roster_status.hpp"
#include "lib/services.hpp"

namespace zilt {
namespace {

CmdResult<ordered_json> done(const CmdStatus& s) {
    if (!s) return CmdResult<ordered_json>::failure(s.error());
    return ordered_json(nullptr);
}

// Stores the text unchanged, but only when it is a JSON document.
CmdResult<ordered_json> save_json_text(Keychain& keychain, const char* account,
                                       const std::string& text) {
    try {
        const auto parsed = nlohmann::json::parse(text);
        (void)parsed;
    } catch (const nlohmann::json::parse_error& e) {
        return CmdResult<ordered_json>::failure(CommandError::json(e.what()));
    }
    return done(keychain.set(account, text));
}

}  // namespace

void add_storage_commands(Services& core) {
    auto& t = core.commands;

    t.add("roster_load", Runs::serial, [&core](const ArgReader&) -> CommandJob {
        return [&core]() -> CmdResult<ordered_json> {
            auto r = core.keychain.get(entry::kRoster);
            if (!r) return CmdResult<ordered_json>::failure(r.error());
            return ordered_json(r.value().value_or("[]"));
        };
    });
    t.add("roster_save", Runs::serial, [&core](const ArgReader& args) -> CommandJob {
        return [&core, json = args.text("json")] {
            auto saved = save_json_text(core.keychain, entry::kRoster, json);
            if (saved) core.platform.tray.set_status_text(roster_status_line(json));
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
            auto r = core.keychain.get(entry::kClipGroup);
            if (!r) return CmdResult<ordered_json>::failure(r.error());
            if (!r.value()) return ordered_json(nullptr);
            return ordered_json(*r.value());
        };
    });
    t.add("clip_group_save", Runs::serial, [&core](const ArgReader& args) -> CommandJob {
        return [&core, json = args.text("json")] {
            return save_json_text(core.keychain, entry::kClipGroup, json);
        };
    });
    t.add("clip_group_clear", Runs::serial, [&core](const ArgReader&) -> CommandJob {
        return [&core] { return done(core.keychain.remove(entry::kClipGroup)); };
    });

    t.add("device_clear", Runs::serial, [&core](const ArgReader&) -> CommandJob {
        return [&core] { return done(core.keychain.remove(entry::kDeviceIdentity)); };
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

#include "lib/settings.hpp"

#include "build_config.hpp"

namespace zilt {
namespace {

// nlohmann converts silently between number kinds; only a JSON integer >= 0 is an unsigned here.
bool is_unsigned(const nlohmann::json& v) {
    return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}

}  // namespace

Settings Settings::defaults() {
    Settings s;
    s.relay_url = build::kDefaultRelayUrl;
    return s;
}

TextResult<Settings> Settings::from_json(const nlohmann::json& doc) { return defaults().with(doc); }

TextResult<Settings> Settings::with(const nlohmann::json& doc) const {
    using R = TextResult<Settings>;
    if (!doc.is_object()) return R::failure("expected an object");
    Settings s = *this;
    auto text = [&](const char* key, std::string& out) -> bool {
        const auto it = doc.find(key);
        if (it == doc.end()) return true;
        if (!it->is_string()) return false;
        out = it->get<std::string>();
        return true;
    };
    auto flag = [&](const char* key, bool& out) -> bool {
        const auto it = doc.find(key);
        if (it == doc.end()) return true;
        if (!it->is_boolean()) return false;
        out = it->get<bool>();
        return true;
    };
    if (!text("relay_url", s.relay_url)) return R::failure("relay_url: expected text");
    if (!text("hotkey", s.hotkey)) return R::failure("hotkey: expected text");
    if (const auto it = doc.find("clipboard_clear_secs"); it != doc.end()) {
        if (!is_unsigned(*it))
            return R::failure("clipboard_clear_secs: expected a non-negative integer");
        s.clipboard_clear_secs = it->get<std::uint64_t>();
    }
    if (!text("theme", s.theme)) return R::failure("theme: expected text");
    if (!flag("start_on_login", s.start_on_login))
        return R::failure("start_on_login: expected a boolean");
    if (!flag("clipboard_sync", s.clipboard_sync))
        return R::failure("clipboard_sync: expected a boolean");
    if (!flag("read_page_addresses", s.read_page_addresses))
        return R::failure("read_page_addresses: expected a boolean");
    return s;
}

nlohmann::ordered_json Settings::to_json() const {
    return {{"relay_url", relay_url},
            {"hotkey", hotkey},
            {"clipboard_clear_secs", clipboard_clear_secs},
            {"theme", theme},
            {"start_on_login", start_on_login},
            {"clipboard_sync", clipboard_sync},
            {"read_page_addresses", read_page_addresses}};
}

CmdResult<Settings> read_stored_settings(Keychain& keychain) {
    auto stored = keychain.get(entry::kSettings);
    if (!stored) return CmdResult<Settings>::failure(stored.error());
    if (!stored.value()) return Settings::defaults();
    const auto doc = nlohmann::json::parse(*stored.value(), nullptr, false);
    if (doc.is_discarded()) return Settings::defaults();
    auto parsed = Settings::from_json(doc);
    return parsed ? parsed.value() : Settings::defaults();
}

Settings load_settings(Keychain& keychain) {
    auto read = read_stored_settings(keychain);
    return read ? read.value() : Settings::defaults();
}

CmdStatus save_settings(Keychain& keychain, const Settings& settings) {
    std::string text;
    try {
        text = settings.to_json().dump();
    } catch (const nlohmann::json::exception& e) {
        return CmdStatus::failure(CommandError::json(e.what()));
    }
    return keychain.set(entry::kSettings, text);
}

}  // namespace zilt

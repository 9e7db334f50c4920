#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "lib/command_error.hpp"
#include "lib/secure_storage.hpp"

namespace zilt {

struct Settings {
    std::string relay_url;
    std::string hotkey = "Ctrl+Alt+F";
    std::uint64_t clipboard_clear_secs = 30;
    std::string theme = "system";
    bool start_on_login = true;
    bool clipboard_sync = false;
    // Browsers asked for their page's address over the accessibility bus,
    // which this switches on for the whole desktop while the app runs.
    bool read_page_addresses = false;

    static Settings defaults();
    // Reading form: missing keys take defaults, unknown keys are ignored, a wrong
    // type rejects the record (the error names the field).
    static TextResult<Settings> from_json(const nlohmann::json& doc);
    // Stored form: all keys in declaration order.
    nlohmann::ordered_json to_json() const;

    bool operator==(const Settings&) const = default;
};

// Never fails: anything wrong with the stored text gives the defaults.
Settings load_settings(Keychain& keychain);
CmdStatus save_settings(Keychain& keychain, const Settings& settings);

}  // namespace zilt

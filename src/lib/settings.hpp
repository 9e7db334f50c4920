#pragma once
#include <atomic>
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
    // This record with the fields `changes` names replaced, by the same reading rules.
    TextResult<Settings> with(const nlohmann::json& changes) const;
    // Stored form: all keys in declaration order.
    nlohmann::ordered_json to_json() const;

    bool operator==(const Settings&) const = default;
};

// Never fails: anything wrong with the stored text gives the defaults.
Settings load_settings(Keychain& keychain);
// As load_settings, but a keychain that cannot be read is an error: a change
// merged into the defaults instead would overwrite what is stored.
CmdResult<Settings> read_stored_settings(Keychain& keychain);
CmdStatus save_settings(Keychain& keychain, const Settings& settings);

// What the settings said when last read or written here, for work that must
// not wait on the keychain: a copied password's clear countdown starts at once
// (a locked or slow keyring can hold a read for many seconds).
class SettingsMemo {
  public:
    void note(const Settings& settings) { clear_secs_.store(settings.clipboard_clear_secs); }
    std::uint64_t clear_secs() const { return clear_secs_.load(); }

  private:
    std::atomic<std::uint64_t> clear_secs_{Settings{}.clipboard_clear_secs};
};

}  // namespace zilt

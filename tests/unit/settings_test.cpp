#include "lib/settings.hpp"

#include <gmock/gmock.h>

#include "build_config.hpp"
#include "support/core_fixture.hpp"

using namespace zilt;

class SettingsTest : public zilt::test::CoreFixture {
  protected:
    ordered_json defaults_with(const std::string& key, const ordered_json& value) {
        auto d = Settings::defaults().to_json();
        d[key] = value;
        return d;
    }
};

TEST_F(SettingsTest, NothingStoredReadsTheDefaults) {
    const auto s = ok("settings_load");
    EXPECT_EQ(
        s.dump(),
        std::string("{\"relay_url\":\"") + build::kDefaultRelayUrl +
            "\",\"hotkey\":\"Ctrl+Alt+F\",\"clipboard_clear_secs\":30,\"theme\":\"system\","
            "\"start_on_login\":true,\"clipboard_sync\":false,\"read_page_addresses\":false}");
}

TEST_F(SettingsTest, StoredTextIsReadFieldByFieldOrNotAtAll) {
    const auto d = Settings::defaults().to_json();
    const std::pair<std::string, ordered_json> cases[] = {
        {"{\"theme\":\"dark\"}", defaults_with("theme", "dark")},
        {"{\"theme\":\"dark\",\"unknown\":[1,2]}", defaults_with("theme", "dark")},
        {"{\"clipboard_clear_secs\":0}", defaults_with("clipboard_clear_secs", 0)},
        {"{\"clipboard_clear_secs\":86400}", defaults_with("clipboard_clear_secs", 86400)},
        // A record from before page addresses existed reads them as off.
        {"{\"relay_url\":\"https://"
         "r.example\",\"hotkey\":\"Ctrl+Alt+F\",\"clipboard_clear_secs\":30,"
         "\"theme\":\"system\",\"start_on_login\":true,\"clipboard_sync\":true}",
         [&] {
             auto s = defaults_with("relay_url", "https://r.example");
             s["clipboard_sync"] = true;
             return s;
         }()},
        {"{\"read_page_addresses\":true}", defaults_with("read_page_addresses", true)},
        {"{\"theme\":\"dark\",\"read_page_addresses\":\"yes\"}", d},
        {"{\"theme\":\"dark\",\"clipboard_clear_secs\":-5}", d},
        {"{\"theme\":\"dark\",\"clipboard_clear_secs\":1.5}", d},
        {"{\"theme\":\"dark\",\"clipboard_clear_secs\":\"30\"}", d},
        {"{\"theme\":\"dark\",\"start_on_login\":1}", d},
        {"{\"hotkey\":null}", d},
        {"not json", d},
        {"[]", d},
        {"", d},
    };
    for (const auto& [stored, expected] : cases) {
        fakes.secrets.put(entry::kSettings, stored);
        EXPECT_EQ(ok("settings_load"), expected) << stored;
    }
    fakes.secrets.fail(fake::FakeSecretStore::Op::get, entry::kSettings,
                       "Platform secure storage failure: x");
    EXPECT_EQ(ok("settings_load"), d);
}

TEST_F(SettingsTest, SaveStoresTheCompactRecordWithMissingKeysAsDefaults) {
    ok("settings_save", {{"next", {{"clipboard_sync", true}, {"theme", "light"}}}});
    ok("settings_save",
       {{"next", {{"theme", "dark"}, {"relay_url", "https://r.example:3100"}, {"x", 1}}}});
    EXPECT_EQ(*fakes.secrets.peek(entry::kSettings),
              "{\"relay_url\":\"https://"
              "r.example:3100\",\"hotkey\":\"Ctrl+Alt+F\",\"clipboard_clear_secs\":30,"
              "\"theme\":\"dark\",\"start_on_login\":true,\"clipboard_sync\":false,"
              "\"read_page_addresses\":false}");
}

TEST_F(SettingsTest, SaveAppliesOnlyWhatChanged) {
    struct Case {
        const char* name;
        nlohmann::json next;
        std::vector<std::string> grabs;
        std::vector<bool> login_calls;
        std::vector<bool> page_address_calls = {};
    };
    const Case cases[] = {
        {"unchanged", {{"theme", "dark"}}, {}, {}},
        {"hotkey changed", {{"hotkey", "Ctrl+Alt+P"}}, {"Ctrl+Alt+P"}, {}},
        {"login changed", {{"start_on_login", false}}, {}, {false}},
        {"both",
         {{"hotkey", "Ctrl+Shift+Space"}, {"start_on_login", false}},
         {"Ctrl+Shift+Space"},
         {false}},
        {"page addresses switched on", {{"read_page_addresses", true}}, {}, {}, {true}},
    };
    for (const auto& c : cases) {
        fakes.secrets.put(entry::kSettings, Settings::defaults().to_json().dump());
        fakes.hotkeys.grab_attempts.clear();
        fakes.login_item.calls.clear();
        fakes.front_app.page_address_calls.clear();
        EXPECT_EQ(ok("settings_save", {{"next", c.next}}), nullptr) << c.name;
        EXPECT_EQ(fakes.front_app.page_address_calls, c.page_address_calls) << c.name;
        EXPECT_EQ(fakes.hotkeys.grab_attempts, c.grabs) << c.name;
        EXPECT_EQ(fakes.login_item.calls, c.login_calls) << c.name;
    }
}

TEST_F(SettingsTest, AHotkeyThatCannotBeRegisteredEndsStoredAsTheFallback) {
    fakes.hotkeys.taken = {"Ctrl+Alt+P"};
    EXPECT_EQ(ok("settings_save", {{"next", {{"hotkey", "Ctrl+Alt+P"}}}}), nullptr);
    EXPECT_EQ(ok("settings_load")["hotkey"], "Ctrl+Alt+Backslash");
}

TEST_F(SettingsTest, AFailedWriteChangesNothingElse) {
    fakes.secrets.fail(fake::FakeSecretStore::Op::set, entry::kSettings,
                       "Platform secure storage failure: full");
    EXPECT_EQ(failed("settings_save",
                     {{"next", {{"hotkey", "Ctrl+Alt+P"}, {"start_on_login", false}}}})["kind"],
              "keyring");
    EXPECT_TRUE(fakes.hotkeys.grab_attempts.empty());
    EXPECT_TRUE(fakes.login_item.calls.empty());
}

TEST_F(SettingsTest, LoginItemFailuresAreIgnored) {
    fakes.login_item.fail_with = "autostart folder not writable";
    EXPECT_EQ(ok("settings_save", {{"next", {{"start_on_login", false}}}}), nullptr);
    EXPECT_EQ(fakes.login_item.calls, std::vector<bool>{false});
}

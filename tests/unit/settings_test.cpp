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

// Two screens that each change their own field: neither may undo the other's.
TEST_F(SettingsTest, UpdateMergesTheNamedFieldsIntoWhatIsStored) {
    ok("settings_update", {{"changes", {{"clipboard_sync", true}}}});
    ok("settings_update", {{"changes", {{"theme", "dark"}, {"unknown", 1}}}});
    ok("settings_update", {{"changes", {{"clipboard_clear_secs", 45}}}});
    auto expected = Settings::defaults();
    expected.clipboard_sync = true;
    expected.theme = "dark";
    expected.clipboard_clear_secs = 45;
    EXPECT_EQ(*fakes.secrets.peek(entry::kSettings), expected.to_json().dump());

    // Over a stored record that cannot be read: the defaults, as a read would give.
    fakes.secrets.put(entry::kSettings, "not json");
    ok("settings_update", {{"changes", {{"theme", "light"}}}});
    expected = Settings::defaults();
    expected.theme = "light";
    EXPECT_EQ(*fakes.secrets.peek(entry::kSettings), expected.to_json().dump());
}

TEST_F(SettingsTest, UpdateRefusesWhatItCannotMergeAndStoresNothing) {
    const std::string stored = "{\"theme\":\"dark\",\"clipboard_sync\":true}";
    const nlohmann::json bad[] = {
        "{\"theme\":\"light\"}",
        nlohmann::json::array(),
        {{"theme", 1}},
        {{"clipboard_clear_secs", -1}},
        {{"clipboard_sync", "yes"}},
        {{"theme", "light"}, {"start_on_login", nullptr}},
    };
    fakes.secrets.put(entry::kSettings, stored);
    for (const auto& changes : bad) {
        const auto r = invoke("settings_update", {{"changes", changes}});
        EXPECT_EQ(r.kind, InvokeReply::Kind::invalid) << changes.dump();
        EXPECT_THAT(r.value.get<std::string>(), ::testing::HasSubstr("settings_update"));
    }
    EXPECT_EQ(invoke("settings_update").kind, InvokeReply::Kind::invalid);
    EXPECT_EQ(*fakes.secrets.peek(entry::kSettings), stored);

    // A keychain that cannot be read must not have the defaults written over what it holds.
    fakes.secrets.fail(fake::FakeSecretStore::Op::get, entry::kSettings,
                       "Platform secure storage failure: locked");
    EXPECT_EQ(failed("settings_update", {{"changes", {{"theme", "light"}}}})["kind"], "keyring");
    EXPECT_EQ(*fakes.secrets.peek(entry::kSettings), stored);
}

TEST_F(SettingsTest, UpdateAppliesOnlyWhatChanged) {
    struct Case {
        const char* name;
        nlohmann::json changes;
        std::vector<std::string> grabs;
        std::vector<bool> login_calls;
    };
    const Case cases[] = {
        {"another field", {{"theme", "dark"}}, {}, {}},
        {"the same hotkey", {{"hotkey", "Ctrl+Alt+F"}}, {}, {}},
        {"hotkey changed", {{"hotkey", "Ctrl+Alt+P"}}, {"Ctrl+Alt+P"}, {}},
        {"login changed", {{"start_on_login", false}}, {}, {false}},
    };
    for (const auto& c : cases) {
        fakes.secrets.put(entry::kSettings, Settings::defaults().to_json().dump());
        fakes.hotkeys.grab_attempts.clear();
        fakes.login_item.calls.clear();
        EXPECT_EQ(ok("settings_update", {{"changes", c.changes}}), nullptr) << c.name;
        EXPECT_EQ(fakes.hotkeys.grab_attempts, c.grabs) << c.name;
        EXPECT_EQ(fakes.login_item.calls, c.login_calls) << c.name;
    }
    fakes.hotkeys.taken = {"Ctrl+Alt+P"};
    ok("settings_update", {{"changes", {{"hotkey", "Ctrl+Alt+P"}}}});
    EXPECT_EQ(ok("settings_load")["hotkey"], "Ctrl+Alt+Backslash");
}

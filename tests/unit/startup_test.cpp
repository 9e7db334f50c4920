#include "app/startup.hpp"

#include <gmock/gmock.h>

#include <cstdio>

#include "build_config.hpp"
#include "lib/settings.hpp"
#include "support/core_fixture.hpp"

using namespace zilt;

class Setup : public zilt::test::CoreFixture {
  protected:
    int quits = 0;
    int finished = 0;
    SetupHooks hooks{{[this] { ++quits; }, {}}, [this] { ++finished; }};
    // Step 5 starts the update service, whose first line goes to standard error too.
    const std::string started =
        std::string("[zilt:update] started, version ") + build::kVersion + "\n";

    // Runs the setup through its keychain steps.
    TextStatus run() {
        const int before = finished;
        auto status = run_setup(core, hooks);
        if (status.ok()) {
            EXPECT_TRUE(fakes.main_thread.run_until([&] { return finished > before; },
                                                    std::chrono::seconds(10)));
        }
        return status;
    }

    // Runs the setup and returns what it wrote to standard error.
    std::string run_capturing_stderr() {
        testing::internal::CaptureStderr();
        EXPECT_TRUE(run().ok());
        return testing::internal::GetCapturedStderr();
    }
    void store_settings_hotkey(const std::string& accel) {
        Settings s = Settings::defaults();
        s.hotkey = accel;
        fakes.secrets.put(entry::kSettings, s.to_json().dump());
    }
};

TEST_F(Setup, FirstLaunchShowsThePopupRegistersTheDefaultHotkeyAndTheLoginItem) {
    fakes.tray.built = false;
    fakes.window.visible = true;  // hidden by the setup first
    EXPECT_EQ(run_capturing_stderr(), started);
    EXPECT_TRUE(fakes.window.visible);
    EXPECT_TRUE(fakes.window.position);
    ASSERT_TRUE(fakes.hotkeys.held);
    EXPECT_EQ(fake::accelerator_text(*fakes.hotkeys.held), "Ctrl+Alt+F");
    EXPECT_EQ(fakes.login_item.calls, std::vector<bool>{true});
    EXPECT_TRUE(fakes.tray.built);
    EXPECT_EQ(fakes.tray.entries.size(), 8u);
    EXPECT_EQ(fakes.tray.status_text, "Not paired");
    EXPECT_FALSE(fakes.secrets.peek(entry::kSettings)) << "setup stores nothing";
}

TEST_F(Setup, PopupShownOnlyWithoutAPairedRoster) {
    struct Case {
        const char* name;
        std::optional<std::string> roster;
        bool read_fails;
        bool shown;
    };
    const Case cases[] = {
        {"one entry", R"([{"sessionId":"s1","role":"master"}])", false, false},
        {"one entry with white space", "  [{\"sessionId\":\"s1\"}]\n", false, false},
        {"nothing stored", std::nullopt, false, true},
        {"empty list", "[]", false, true},
        {"empty list in white space", " \n\t[]\r\n", false, true},
        {"white space only", " \n\t ", false, true},
        {"empty text", "", false, true},
        {"keychain unreadable", R"([{"sessionId":"s1"}])", true, true},
    };
    for (const auto& c : cases) {
        fakes.secrets.heal();
        ASSERT_TRUE(fakes.secrets.remove(entry::kRoster).ok());
        if (c.roster) fakes.secrets.put(entry::kRoster, *c.roster);
        if (c.read_fails)
            fakes.secrets.fail(fake::FakeSecretStore::Op::get, entry::kRoster, "locked");
        fakes.window.visible = true;
        ASSERT_TRUE(run().ok()) << c.name;
        EXPECT_EQ(fakes.window.visible, c.shown) << c.name;
    }
}

TEST_F(Setup, StoredHotkeyThatCannotRegisterFallsBackWithoutChangingTheSettings) {
    struct Case {
        const char* stored;
        std::set<std::string> taken;
        const char* held;
    };
    const Case cases[] = {
        {"Ctrl+Alt+P", {}, "Ctrl+Alt+P"},
        {"Ctrl+Alt+P", {"Ctrl+Alt+P"}, "Ctrl+Alt+F"},
        {"Ctrl+Alt+P", {"Ctrl+Alt+P", "Ctrl+Alt+F"}, "Ctrl+Alt+Backslash"},
        {"Ctrl+Nonsense+", {}, "Ctrl+Alt+F"},
    };
    for (const auto& c : cases) {
        store_settings_hotkey(c.stored);
        const auto before = fakes.secrets.peek(entry::kSettings);
        fakes.hotkeys.taken = c.taken;
        EXPECT_EQ(run_capturing_stderr(), started) << c.stored;
        ASSERT_TRUE(fakes.hotkeys.held) << c.stored;
        EXPECT_EQ(fake::accelerator_text(*fakes.hotkeys.held), c.held) << c.stored;
        EXPECT_EQ(fakes.secrets.peek(entry::kSettings), before) << c.stored;
    }
}

TEST_F(Setup, NoHotkeyAtAllWritesExactlyOneWarningLineAndGoesOn) {
    store_settings_hotkey("Ctrl+Alt+P");
    fakes.hotkeys.taken = {"Ctrl+Alt+P", "Ctrl+Alt+F", "Ctrl+Alt+Backslash"};
    EXPECT_EQ(run_capturing_stderr(),
              started + "[zilt] warning: no global hotkey could be registered\n");
    EXPECT_FALSE(fakes.hotkeys.held);
    EXPECT_TRUE(fakes.window.visible);
    EXPECT_EQ(fakes.login_item.calls, std::vector<bool>{true});
}

TEST_F(Setup, LoginItemFollowsTheStoredSettingAndItsFailureIsIgnored) {
    Settings s = Settings::defaults();
    s.start_on_login = false;
    fakes.secrets.put(entry::kSettings, s.to_json().dump());
    fakes.login_item.fail_with = "read-only file system";
    EXPECT_TRUE(run().ok());
    EXPECT_EQ(fakes.login_item.calls, std::vector<bool>{false});
    EXPECT_TRUE(fakes.window.visible);
}

TEST_F(Setup, PageAddressesFollowTheStoredSetting) {
    EXPECT_TRUE(run().ok());
    EXPECT_EQ(fakes.front_app.page_address_calls, std::vector<bool>{false});
    Settings s = Settings::defaults();
    s.read_page_addresses = true;
    fakes.secrets.put(entry::kSettings, s.to_json().dump());
    fakes.front_app.page_address_calls.clear();
    EXPECT_TRUE(run().ok());
    EXPECT_EQ(fakes.front_app.page_address_calls, std::vector<bool>{true});
}

TEST_F(Setup, AStalledKeychainLeavesTheMainLoopTurning) {
    fakes.secrets.stall(std::chrono::seconds(20));
    ASSERT_TRUE(run_setup(core, hooks).ok());
    EXPECT_TRUE(fakes.tray.built);
    EXPECT_EQ(ok("hide_popup"), nullptr) << "commands are answered while the keychain waits";
    EXPECT_EQ(finished, 0);
    EXPECT_FALSE(fakes.hotkeys.held);
    fakes.secrets.resume();
    ASSERT_TRUE(
        fakes.main_thread.run_until([&] { return finished == 1; }, std::chrono::seconds(10)));
    ASSERT_TRUE(fakes.hotkeys.held);
    EXPECT_EQ(fake::accelerator_text(*fakes.hotkeys.held), "Ctrl+Alt+F");
    EXPECT_TRUE(fakes.window.visible);
}

TEST_F(Setup, TrayFailureFailsTheSetup) {
    fakes.tray.build_error = "cannot create menu item";
    const auto result = run();
    ASSERT_FALSE(result.ok());
    EXPECT_THAT(result.error(), testing::HasSubstr("cannot create menu item"));
}

TEST_F(Setup, MissingWindowIsSkippedAndLaterShowsFail) {
    fakes.window.present = false;
    EXPECT_TRUE(run().ok());
    EXPECT_FALSE(fakes.window.events.focus_lost);
    EXPECT_EQ(failed("show_popup")["message"], "main window missing");
}

TEST_F(Setup, WindowEventsHideOnCloseAndAnnounceBlur) {
    ASSERT_TRUE(run().ok());
    ASSERT_TRUE(fakes.window.visible);
    fakes.window.events.focus_lost();
    EXPECT_TRUE(fakes.window.visible) << "losing focus does not hide the popup";
    fakes.window.events.close_requested();
    EXPECT_FALSE(fakes.window.visible);
    EXPECT_EQ(fakes.events.emitted(),
              (std::vector<std::pair<std::string, nlohmann::json>>{{"zilt://blur", nullptr}}));
}

TEST_F(Setup, TrayHandlersReachTheMenuActions) {
    ASSERT_TRUE(run().ok());
    fakes.tray.handlers.on_item("quit");
    EXPECT_EQ(quits, 1);
    fakes.tray.handlers.on_item("lock");
    EXPECT_FALSE(fakes.window.visible);
    fakes.tray.handlers.on_click();
    EXPECT_TRUE(fakes.window.visible);
}

TEST_F(Setup, StatusTextBeforeTheMenuExistsIsDropped) {
    fakes.tray.built = false;
    EXPECT_EQ(ok("set_tray_status", {{"text", "Linked to Pixel"}}), nullptr);
    EXPECT_TRUE(fakes.tray.status_history.empty());
    ASSERT_TRUE(run().ok());
    ok("set_tray_status", {{"text", "Linked to Pixel"}});
    EXPECT_EQ(fakes.tray.status_text, "Linked to Pixel");
}

TEST_F(Setup, TrayStatusFollowsTheStoredRosterFromTheStart) {
    struct Case {
        const char* name;
        std::optional<std::string> roster;
        const char* line;
    };
    const Case cases[] = {
        {"a paired phone",
         R"([{"role":"slave","label":"Laptop"},{"role":"master","label":"Pixel"}])",
         "Linked to Pixel"},
        {"nothing stored", std::nullopt, "Not paired"},
        {"no master", R"([{"role":"slave","label":"Laptop"}])", "Not paired"},
        {"a master without a label", R"([{"role":"master","label":""},{"role":"master"}])",
         "Not paired"},
        {"not a list", R"({"role":"master","label":"Pixel"})", "Not paired"},
        {"not JSON", "[{", "Not paired"},
    };
    for (const auto& c : cases) {
        (void)fakes.secrets.remove(entry::kRoster);
        if (c.roster) fakes.secrets.put(entry::kRoster, *c.roster);
        ASSERT_TRUE(run().ok()) << c.name;
        EXPECT_EQ(fakes.tray.status_text, c.line) << c.name;
    }
}

TEST_F(Setup, SavingTheRosterSetsTheTrayLineClearingResetsIt) {
    ASSERT_TRUE(run().ok());
    EXPECT_EQ(ok("roster_save", {{"json", R"([{"role":"master","label":"My phone"}])"}}), nullptr);
    EXPECT_EQ(fakes.tray.status_text, "Linked to My phone");
    EXPECT_EQ(ok("roster_save", {{"json", "[]"}}), nullptr);
    EXPECT_EQ(fakes.tray.status_text, "Not paired");
    ok("roster_save", {{"json", R"([{"role":"master","label":"Pixel"}])"}});
    ok("roster_clear");
    EXPECT_EQ(fakes.tray.status_text, "Not paired");
}

TEST_F(Setup, TrayUpdateItemReachesTheUpdateService) {
    testing::internal::CaptureStderr();
    ASSERT_TRUE(run().ok());
    ASSERT_TRUE(fakes.tray.handlers.on_item);
    fakes.tray.handlers.on_item("update");  // nothing pending: a check asked by the person
    const bool reported = fakes.main_thread.run_until(
        [&] { return core.updates.status().state == update::UpdateStatus::State::failed; },
        std::chrono::seconds(10));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(reported);
    EXPECT_THAT(
        err, testing::HasSubstr("[zilt:update] check failed: this program has no update feed\n"));
}

TEST_F(Setup, TheStartStateGivesThePageWhatTheSetupReadOnce) {
    struct Case {
        const char* name;
        std::optional<std::string> roster;
        bool key_read_fails;
        const char* expected;  // "KEY" stands for the device key the keychain then holds
    };
    const Case cases[] = {
        {"paired: no key read", R"([{"sessionId":"s1","role":"master"}])", false,
         R"({"paired":true})"},
        {"unpaired: the key, made on the first start", std::nullopt, false,
         R"({"paired":false,"devicePublicKey":"KEY"})"},
        {"unpaired, the key unreadable: the page asks later", "[]", true, R"({"paired":false})"},
    };
    for (const auto& c : cases) {
        fakes.secrets.heal();
        ASSERT_TRUE(fakes.secrets.remove(entry::kRoster).ok());
        ASSERT_TRUE(fakes.secrets.remove(entry::kDeviceIdentity).ok());
        if (c.roster) fakes.secrets.put(entry::kRoster, *c.roster);
        if (c.key_read_fails)
            fakes.secrets.fail(fake::FakeSecretStore::Op::get, entry::kDeviceIdentity, "locked");
        EXPECT_TRUE(ok("start_state").is_null()) << c.name << ": before the setup";
        ASSERT_TRUE(run().ok()) << c.name;
        std::string expected = c.expected;
        if (const auto at = expected.find("KEY"); at != std::string::npos) {
            EXPECT_TRUE(fakes.secrets.peek(entry::kDeviceIdentity)) << c.name;
            fakes.secrets.heal();
            expected.replace(at, 3, ok("device_public_key").get<std::string>());
        } else {
            EXPECT_FALSE(fakes.secrets.peek(entry::kDeviceIdentity)) << c.name << ": no key made";
        }
        EXPECT_EQ(ok("start_state").dump(), expected) << c.name;
        EXPECT_TRUE(ok("start_state").is_null()) << c.name << ": answered once";
    }
}

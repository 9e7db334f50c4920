#include <gmock/gmock.h>

#include "support/core_fixture.hpp"

using namespace zilt;
using namespace std::chrono_literals;

class Hotkey : public zilt::test::CoreFixture {
  protected:
    std::string stored_hotkey() {
        auto s = fakes.secrets.peek(entry::kSettings);
        // The placeholder text keeps a missing entry apart from a stored empty hotkey.
        return s ? nlohmann::json::parse(*s)["hotkey"].get<std::string>() : "(nothing stored)";
    }
    // Start-up's registration with a desktop that answers at once.
    std::string at_startup(const std::string& stored) {
        // An empty string is a real answer here, meaning nothing was registered, so a missing
        // answer needs the optional. The callback writes to this local, so the helper only suits a
        // desktop that answers before the call returns.
        std::optional<std::string> registered;
        core.hotkeys.register_at_startup(stored, [&](std::string r) { registered = r; });
        EXPECT_TRUE(registered) << "answered at once";
        return registered.value_or("(no answer)");
    }
};

TEST_F(Hotkey, SetHotkeyRegistersTheAcceleratorOrItsFallback) {
    struct Case {
        const char* name;
        std::set<std::string> taken;
        const char* accel;
        const char* result;
        const char* stored;
    };
    // What gets stored is the accelerator that was registered, not the one asked for: with
    // Ctrl+Alt+P taken, both the result and the entry are Ctrl+Alt+Backslash.
    const Case cases[] = {
        {"free", {}, "Ctrl+Alt+P", "Ctrl+Alt+P", "Ctrl+Alt+P"},
        {"taken, fallback free",
         {"Ctrl+Alt+P"},
         "Ctrl+Alt+P",
         "Ctrl+Alt+Backslash",
         "Ctrl+Alt+Backslash"},
        {"both taken", {"Ctrl+Alt+P", "Ctrl+Alt+Backslash"}, "Ctrl+Alt+P", "", "(nothing stored)"},
        {"not an accelerator", {}, "Ctrl+Nope", "Ctrl+Alt+Backslash", "Ctrl+Alt+Backslash"},
    };
    for (const auto& c : cases) {
        // Without this, the entry of the row before would still be there and "(nothing stored)"
        // could not be seen.
        ASSERT_TRUE(fakes.secrets.remove(entry::kSettings).ok());
        fakes.hotkeys.taken = c.taken;
        EXPECT_EQ(ok("set_hotkey", {{"accel", c.accel}}), c.result) << c.name;
        EXPECT_EQ(stored_hotkey(), c.stored) << c.name;
    }
}

// A desktop that asks the person before it binds holds neither the main
// thread nor the answer's storing.
TEST_F(Hotkey, SetHotkeyAnswersWhenTheDesktopDoesWithoutHoldingTheMainThread) {
    fakes.hotkeys.answer_later = true;
    std::optional<InvokeReply> reply;
    core.commands.invoke("set_hotkey", {{"accel", "Ctrl+Alt+P"}},
                         [&](InvokeReply r) { reply = std::move(r); });
    // Runs the main loop until the request has reached the desktop and its answer is parked; the
    // checks below are about that moment.
    ASSERT_TRUE(fakes.main_thread.run_until([&] { return !!fakes.hotkeys.answer; }, 5s));
    EXPECT_EQ(ok("hotkey_status")["source"], "") << "other main-thread work goes on";
    EXPECT_FALSE(reply);

    fakes.hotkeys.answer_later = false;
    // The slot is emptied before the answer runs, so a further answer parked meanwhile would not
    // be lost.
    std::exchange(fakes.hotkeys.answer, nullptr)();
    ASSERT_TRUE(fakes.main_thread.run_until([&] { return reply.has_value(); }, 5s));
    EXPECT_EQ(reply->value, "Ctrl+Alt+P");
    // Read straight after the reply with no further waiting, so the entry has to be written before
    // the command replies.
    EXPECT_EQ(stored_hotkey(), "Ctrl+Alt+P");
}

TEST_F(Hotkey, ReRegisteringTheHeldAcceleratorReleasesAndGrabsItAgain) {
    ok("set_hotkey", {{"accel", "Ctrl+Alt+F"}});
    // Taken after the first registration, which may release something itself; only the difference
    // made by the second one counts.
    const int releases = fakes.hotkeys.releases;
    EXPECT_EQ(ok("set_hotkey", {{"accel", "Ctrl+Alt+F"}}), "Ctrl+Alt+F");
    EXPECT_EQ(fakes.hotkeys.releases, releases + 1);
    ASSERT_TRUE(fakes.hotkeys.held);
    EXPECT_TRUE(fakes.hotkeys.press());
    EXPECT_EQ(hotkey_presses, 1);
}

TEST_F(Hotkey, WhenNeitherCanBeHadThePreviousHotkeyIsGrabbedAgain) {
    struct Case {
        const char* name;
        const char* accel;
        std::set<std::string> taken;
    };
    // A bare key is never offered to the desktop, so in the second row it is enough for the
    // fallback to be taken.
    const Case cases[] = {
        {"asked key and fallback taken", "Ctrl+Alt+P", {"Ctrl+Alt+P", "Ctrl+Alt+Backslash"}},
        {"bare key refused, fallback taken", "F", {"Ctrl+Alt+Backslash"}},
    };
    for (const auto& c : cases) {
        fakes.hotkeys.taken = {};
        ASSERT_EQ(ok("set_hotkey", {{"accel", "Ctrl+Alt+F"}}), "Ctrl+Alt+F") << c.name;
        // Ctrl+Alt+F is in neither row's set, so the previous hotkey can still be grabbed again
        // once the others fail.
        fakes.hotkeys.taken = c.taken;
        // Empty although a hotkey is held afterwards: the result speaks of the request, not of the
        // old key that was put back.
        EXPECT_EQ(ok("set_hotkey", {{"accel", c.accel}}), "") << c.name;
        ASSERT_TRUE(fakes.hotkeys.held) << c.name << ": no hotkey left";
        EXPECT_EQ(fake::accelerator_text(*fakes.hotkeys.held), "Ctrl+Alt+F") << c.name;
        EXPECT_EQ(stored_hotkey(), "Ctrl+Alt+F") << c.name;
        EXPECT_TRUE(fakes.hotkeys.press()) << c.name;
    }
}

TEST_F(Hotkey, ABareKeyIsNeverGrabbedNorStored) {
    // Shift alone does not lift a key out of the bare ones, so Shift+F is treated like F.
    for (const char* bare : {"F", "7", "Space", "Shift+F"}) {
        ASSERT_TRUE(fakes.secrets.remove(entry::kSettings).ok());
        fakes.hotkeys.grab_attempts.clear();
        EXPECT_EQ(ok("set_hotkey", {{"accel", bare}}), "Ctrl+Alt+Backslash") << bare;
        EXPECT_EQ(stored_hotkey(), "Ctrl+Alt+Backslash") << bare;
        // The whole list is compared, so even a failed try at the bare key would show.
        EXPECT_EQ(fakes.hotkeys.grab_attempts, std::vector<std::string>{"Ctrl+Alt+Backslash"})
            << bare;
    }
    // Stored by an older version: start-up passes over it.
    EXPECT_EQ(at_startup("F"), "Ctrl+Alt+F");
}

TEST_F(Hotkey, InvalidTextKeepsTheCurrentGrabWhenTheFallbackIsTaken) {
    ok("set_hotkey", {{"accel", "Ctrl+Alt+F"}});
    fakes.hotkeys.taken = {"Ctrl+Alt+Backslash"};
    std::optional<std::string> registered;
    core.hotkeys.grab_with_fallback("not an accelerator",
                                    [&](std::string accel) { registered = std::move(accel); });
    EXPECT_EQ(registered, "") << "neither the text nor the taken fallback";
    ASSERT_TRUE(fakes.hotkeys.held);
    EXPECT_EQ(fake::accelerator_text(*fakes.hotkeys.held), "Ctrl+Alt+F");
}

TEST_F(Hotkey, StartupTriesStoredThenDefaultsWithoutStoring) {
    struct Case {
        std::set<std::string> taken;
        const char* stored;
        const char* result;
    };
    // The third row falls to Ctrl+Alt+F because its text is no accelerator. In the last,
    // Ctrl+Alt+P and Ctrl+Alt+F are both taken, which leaves Ctrl+Alt+Backslash.
    const Case cases[] = {
        {{}, "Ctrl+Alt+P", "Ctrl+Alt+P"},
        {{"Ctrl+Alt+P"}, "Ctrl+Alt+P", "Ctrl+Alt+F"},
        {{}, "garbage", "Ctrl+Alt+F"},
        {{"Ctrl+Alt+P", "Ctrl+Alt+F"}, "Ctrl+Alt+P", "Ctrl+Alt+Backslash"},
    };
    for (const auto& c : cases) {
        fakes.hotkeys.taken = c.taken;
        EXPECT_EQ(at_startup(c.stored), c.result) << c.stored;
        EXPECT_FALSE(fakes.secrets.peek(entry::kSettings));
    }
}

TEST_F(Hotkey, StartupDoesNotHoldTheMainThreadForASlowShortcutService) {
    fakes.hotkeys.answer_later = true;
    std::optional<std::string> registered;
    core.hotkeys.register_at_startup("Ctrl+Alt+P", [&](std::string r) { registered = r; });
    EXPECT_FALSE(registered) << "returned before the desktop answered";
    ASSERT_TRUE(fakes.hotkeys.answer);
    fakes.hotkeys.answer_later = false;
    // The callback runs inside this call, so the result can be checked at once without running the
    // main loop.
    std::exchange(fakes.hotkeys.answer, nullptr)();
    EXPECT_EQ(registered, std::optional<std::string>("Ctrl+Alt+P"));
}

TEST_F(Hotkey, StartupWarnsExactlyOnceWhenNothingRegisters) {
    fakes.hotkeys.taken = {"Ctrl+Alt+P", "Ctrl+Alt+F", "Ctrl+Alt+Backslash"};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(at_startup("Ctrl+Alt+P"), "");
    // Compared as a whole, so a second warning or one line for each failed accelerator would fail
    // the test.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[zilt] warning: no global hotkey could be registered\n");
    EXPECT_FALSE(fakes.hotkeys.held);
}

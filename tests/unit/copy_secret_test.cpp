#include <gmock/gmock.h>

#include <thread>

#include "app/session_lock.hpp"
#include "lib/settings.hpp"
#include "relay/relay_commands.hpp"
#include "support/core_fixture.hpp"
#include "support/manual_clock.hpp"
#include "support/stub_http.hpp"

using namespace zilt;
using namespace std::chrono_literals;

namespace {

// Made before the core that is given it.
struct ClearClock {
    test::ManualClock clear_clock;

    CoreOptions options() {
        CoreOptions o;
        o.clear_clock = &clear_clock;
        return o;
    }
};

}  // namespace

// copy_secret with the clear tasks on a manual clock, so each test decides
// when a delay has passed.
class CopySecret : protected ClearClock, public test::CoreFixture {
  protected:
    CopySecret() : CoreFixture(options()) {}

    // The clear tasks asked for since the last forget_waiting(), in order.
    std::vector<test::ManualClock::Waiting> scheduled() { return clear_clock.waiting(); }

    // Stored, then read as the popup does when it opens.
    void set_clear_secs(std::uint64_t secs) {
        Settings s = Settings::defaults();
        s.clipboard_clear_secs = secs;
        ASSERT_TRUE(save_settings(core.keychain, s).ok());
        ok("settings_load");
    }

    void copy(const std::string& value) {
        EXPECT_TRUE(ok("copy_secret", {{"value", value}}).is_null());
    }
};

TEST_F(CopySecret, PutsTheTextOnTheClipboardConcealedAndSchedulesItsClearing) {
    copy("hunter2");
    EXPECT_EQ(fakes.clipboard.text(), "hunter2");
    EXPECT_TRUE(fakes.clipboard.concealed());
    EXPECT_TRUE(core.secret_copy.is_own_text("hunter2"));
    EXPECT_EQ(core.secret_copy.generation(), 1u);
    ASSERT_EQ(scheduled().size(), 1u);
    EXPECT_EQ(scheduled()[0].delay, 30s);  // nothing stored: the default

    scheduled()[0].run();
    EXPECT_EQ(fakes.clipboard.text(), "");
    EXPECT_EQ(fakes.clipboard.clears(), 1);
}

TEST_F(CopySecret, RecognisesOnlyTheLastPlacedTextWithoutKeepingIt) {
    EXPECT_FALSE(core.secret_copy.is_own_text("")) << "nothing placed yet";
    copy("hunter2");
    const std::pair<const char*, bool> cases[] = {{"hunter2", true},
                                                  {"hunter3", false},
                                                  {"Hunter2", false},
                                                  {"hunter2 ", false},
                                                  {"", false}};
    for (const auto& [text, own] : cases)
        EXPECT_EQ(core.secret_copy.is_own_text(text), own) << text;
    copy("");
    EXPECT_TRUE(core.secret_copy.is_own_text(""));
    EXPECT_FALSE(core.secret_copy.is_own_text("hunter2")) << "only the latest text counts";

    // Another process (another key) fingerprints the same text differently.
    clipboard::TextFingerprint a, b;
    EXPECT_FALSE(clipboard::TextFingerprint::same(a.of("hunter2"), b.of("hunter2")));
    EXPECT_TRUE(clipboard::TextFingerprint::same(a.of("hunter2"), a.of("hunter2")));
}

TEST_F(CopySecret, DelayComesFromTheSettingsWithinOneSecondToOneHour) {
    const std::pair<std::uint64_t, std::chrono::seconds> cases[] = {
        {0, 1s},       {1, 1s},        {45, 45s},          {3600, 3600s},
        {3601, 3600s}, {86400, 3600s}, {UINT64_MAX, 3600s}};
    for (const auto& [setting, delay] : cases) {
        set_clear_secs(setting);
        clear_clock.forget_waiting();
        copy("x");
        ASSERT_EQ(scheduled().size(), 1u);
        EXPECT_EQ(scheduled()[0].delay, delay) << setting;
    }
}

TEST_F(CopySecret, TheDelayIsTheOneTheSettingsLastGave) {
    struct Case {
        const char* name;
        std::function<void()> before;
        std::chrono::seconds delay;
    };
    const Case cases[] = {
        {"no settings read yet, whatever is stored",
         [&] {
             Settings s = Settings::defaults();
             s.clipboard_clear_secs = 7;
             ASSERT_TRUE(save_settings(core.keychain, s).ok());
         },
         30s},
        {"read", [&] { ok("settings_load"); }, 7s},
        {"changed by name",
         [&] {
             ok("settings_update", {{"changes", {{"clipboard_clear_secs", 12}}}});
         },
         12s},
        {"saved whole",
         [&] {
             ok("settings_save", {{"next", {{"clipboard_clear_secs", 9}}}});
         },
         9s},
        {"unreadable at the next read: the defaults",
         [&] {
             fakes.secrets.fail(fake::FakeSecretStore::Op::get, entry::kSettings,
                                "Couldn't access platform secure storage");
             ok("settings_load");
         },
         30s},
    };
    for (const auto& c : cases) {
        c.before();
        clear_clock.forget_waiting();
        copy("x");
        ASSERT_EQ(scheduled().size(), 1u) << c.name;
        EXPECT_EQ(scheduled()[0].delay, c.delay) << c.name;
    }
}

// A keychain that keeps every call waiting (an unlock prompt, a stalled
// D-Bus peer) must not hold the password on the clipboard past its delay.
TEST_F(CopySecret, TheCountdownStartsWithoutWaitingOnTheKeychain) {
    set_clear_secs(5);
    fakes.secrets.stall(60s);
    std::optional<InvokeReply> reply;
    core.commands.invoke("copy_secret", {{"value", "s3cret"}}, [&](InvokeReply r) { reply = r; });
    fakes.secrets.resume();
    ASSERT_TRUE(reply.has_value()) << "copy_secret waited for the keychain";
    EXPECT_EQ(reply->kind, InvokeReply::Kind::ok);
    ASSERT_EQ(scheduled().size(), 1u);
    EXPECT_EQ(scheduled()[0].delay, 5s);
}

TEST_F(CopySecret, OnlyTheLatestCopyClears) {
    for (const char* second : {"second", "first"}) {  // a different text, then the same one again
        clear_clock.forget_waiting();
        fakes.clipboard.set_text(std::nullopt);
        copy("first");
        copy(second);
        ASSERT_EQ(scheduled().size(), 2u);
        const int clears = fakes.clipboard.clears();

        scheduled()[0].run();  // the first copy's delay ends: a newer generation owns the clipboard
        EXPECT_EQ(fakes.clipboard.text(), second);
        EXPECT_EQ(fakes.clipboard.clears(), clears);

        scheduled()[1].run();
        EXPECT_EQ(fakes.clipboard.text(), "");
        EXPECT_EQ(fakes.clipboard.clears(), clears + 1);
    }
}

TEST_F(CopySecret, LeavesWhatThePersonCopiedSince) {
    struct Case {
        const char* name;
        std::function<void()> meanwhile;
        bool cleared;
    };
    const Case cases[] = {
        {"other text copied", [&] { fakes.clipboard.set_text("their own text"); }, false},
        {"something that is not text copied",
         [&] {
             (void)fakes.clipboard.write_image({1, 1, {1, 2, 3, 4}});
         },
         false},
        {"clipboard unreadable", [&] { fakes.clipboard.fail_reads("no owner answered"); }, true},
        {"untouched", [] {}, true},
    };
    for (const auto& c : cases) {
        clear_clock.forget_waiting();
        fakes.clipboard.fail_reads(std::nullopt);
        copy("s3cret");
        c.meanwhile();
        const int clears = fakes.clipboard.clears();
        scheduled().at(0).run();
        EXPECT_EQ(fakes.clipboard.clears(), clears + (c.cleared ? 1 : 0)) << c.name;
        if (c.cleared) {
            EXPECT_EQ(fakes.clipboard.text(), "") << c.name;
        }
    }
}

TEST_F(CopySecret, AFailedWriteIsReportedAndSchedulesNothing) {
    copy("earlier");
    clear_clock.forget_waiting();
    fakes.clipboard.fail_writes("the clipboard is owned elsewhere");

    const auto error = failed("copy_secret", {{"value", "later"}});
    EXPECT_EQ(error, (ordered_json{{"kind", "other"},
                                   {"message", "clipboard: the clipboard is owned elsewhere"}}));
    EXPECT_TRUE(scheduled().empty());
    EXPECT_EQ(core.secret_copy.generation(), 1u);
    // Recorded before the write, so the watcher still never reports it as the person's.
    EXPECT_TRUE(core.secret_copy.is_own_text("later"));
    EXPECT_FALSE(core.secret_copy.is_own_text("earlier"));
}

TEST_F(CopySecret, AFailedClearIsIgnored) {
    copy("s3cret");
    fakes.clipboard.fail_writes("gone");
    EXPECT_NO_THROW(scheduled().at(0).run());
    EXPECT_EQ(fakes.clipboard.text(), "s3cret");
}

TEST_F(CopySecret, RejectsAValueThatIsNotText) {
    EXPECT_EQ(invoke("copy_secret", {{"value", 42}}).kind, InvokeReply::Kind::invalid);
    EXPECT_EQ(invoke("copy_secret", nlohmann::json::object()).kind, InvokeReply::Kind::invalid);
    EXPECT_TRUE(scheduled().empty());
}

TEST_F(CopySecret, AClearTaskOutlivingItsOwnerDoesNothing) {
    {
        clipboard::SecretCopy short_lived(fakes.clipboard, clear_clock);
        const auto placed = short_lived.place("s3cret");
        ASSERT_TRUE(placed.ok());
        short_lived.clear_after(placed.value(), 1);
    }
    clear_clock.advance(1s);
    EXPECT_EQ(fakes.clipboard.text(), "s3cret");
}

// The wiring as shipped: the clear runs on the task runtime's timer.
class CopySecretTimed : public test::CoreFixture {};

TEST_F(CopySecretTimed, ClearsOnTheTaskRuntimeAfterTheDelay) {
    Settings s = Settings::defaults();
    s.clipboard_clear_secs = 0;  // counts as one second
    ASSERT_TRUE(save_settings(core.keychain, s).ok());
    ok("settings_load");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(ok("copy_secret", {{"value", "s3cret"}}).is_null());
    EXPECT_EQ(fakes.clipboard.text(), "s3cret");
    while (fakes.clipboard.clears() == 0 && std::chrono::steady_clock::now() - start < 10s)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(fakes.clipboard.clears(), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(fakes.clipboard.text(), "");
}

// Relay calls block their worker for up to their time limit; with every worker
// of the task runtime held by a relay that does not answer, the clear still
// comes after its delay.
TEST_F(CopySecretTimed, ClearsOnTimeWhileEveryWorkerWaitsOnAStalledRelay) {
    test::StubHttp stalled;
    stalled.fallback({.status = 200, .body = "{}", .delay = 20s});
    Settings s = Settings::defaults();
    s.relay_url = stalled.url();
    s.clipboard_clear_secs = 1;
    ASSERT_TRUE(save_settings(core.keychain, s).ok());
    ok("settings_load");
    relay::RelayClientConfig config;
    config.limits.send = 3s;  // each call holds its worker for two attempts, about 6 s
    config.retry_pause = 100ms;
    config.log = [](const std::string&) {};
    add_relay_commands(core, config);

    int answered = 0;
    for (int i = 0; i < 4; ++i)  // twice the fixture's two workers
        core.commands.invoke("relay_send", {{"mailboxId", "m"}, {"frame", "F"}},
                             [&](InvokeReply) { ++answered; });
    while (stalled.requests().size() < 2) std::this_thread::sleep_for(10ms);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(ok("copy_secret", {{"value", "s3cret"}}).is_null());
    while (fakes.clipboard.clears() == 0 && std::chrono::steady_clock::now() - start < 5s)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(fakes.clipboard.clears(), 1) << "the clear waited behind the relay calls";
    EXPECT_EQ(fakes.clipboard.text(), "");
    EXPECT_EQ(answered, 0) << "the relay calls were meant to be still waiting";
}

TEST_F(CopySecret, ASessionLockTakesTheSecretOffAtOnceAndLocksThePopup) {
    struct Case {
        const char* name;
        std::function<void()> before_lock;
        bool cleared;
    };
    const Case cases[] = {
        {"the secret is still there", [] {}, true},
        {"the person copied their own text since",
         [&] { fakes.clipboard.set_text("their own text"); }, false},
    };
    for (const auto& c : cases) {
        clear_clock.forget_waiting();
        copy("s3cret");
        c.before_lock();
        fakes.window.visible = true;
        const int clears = fakes.clipboard.clears();

        lock_with_session(core);
        EXPECT_FALSE(fakes.window.visible) << c.name;
        EXPECT_EQ(fakes.events.emitted().back().first, "zilt://lock") << c.name;
        ASSERT_EQ(scheduled().size(), 2u) << c.name;  // the copy's own clear, then the lock's
        EXPECT_EQ(scheduled()[1].delay, 0ms) << c.name;
        scheduled()[1].run();
        EXPECT_EQ(fakes.clipboard.clears(), clears + (c.cleared ? 1 : 0)) << c.name;
        EXPECT_EQ(fakes.clipboard.text(), c.cleared ? "" : "their own text") << c.name;
        // The copy's delayed clear finds nothing of its own left.
        scheduled()[0].run();
        EXPECT_EQ(fakes.clipboard.clears(), clears + (c.cleared ? 1 : 0)) << c.name;
    }
}

TEST_F(CopySecret, ASessionLockWithNothingCopiedTouchesNoClipboard) {
    fakes.clipboard.set_text("their own text");
    lock_with_session(core);
    EXPECT_TRUE(scheduled().empty());
    EXPECT_EQ(fakes.clipboard.text(), "their own text");
}

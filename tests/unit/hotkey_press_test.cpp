#include "context/hotkey_press.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "support/fake/fake_platform.hpp"

using namespace zilt;
using namespace std::chrono_literals;

namespace {

// Waits until `count` events have been emitted (the context comes from the task runtime).
std::vector<std::pair<std::string, nlohmann::json>> wait_for_events(fake::FakeEventEmitter& events,
                                                                    std::size_t count) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (events.emitted().size() < count && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    return events.emitted();
}

// Holds describe() until released, so the test sees the state between the two events.
class GatedFrontApp : public platform::FrontApp {
  public:
    std::optional<std::string> pin() override { return "0x2a00007"; }
    platform::FrontContext describe(const std::optional<std::string>& pinned) override {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return open; });
        seen = pinned;
        return {"firefox", "Example", std::nullopt};
    }
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    std::optional<std::string> seen;
};

}  // namespace

TEST(HotkeyPress, AnnouncesThePressThenOneContextForThePinnedApp) {
    fake::FakePlatform fakes;
    fakes.front_app.pinned = "ASN:0x0-0x1d01d";
    fakes.front_app.context = {"google chrome", "Example", "example.com"};
    TaskRuntime tasks(1);

    on_hotkey_press(fakes.front_app, fakes.events, tasks);
    const auto events = wait_for_events(fakes.events, 2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].first, "zilt://hotkey");
    EXPECT_TRUE(events[0].second.is_null());
    EXPECT_EQ(events[1].first, "zilt://context");
    EXPECT_EQ(events[1].second.dump(),
              R"({"process":"google chrome","title":"Example","url":"example.com"})");
    EXPECT_EQ(fakes.front_app.described_with, std::optional<std::string>("ASN:0x0-0x1d01d"));

    // The one worker runs tasks in order: once a task posted after the press
    // has run, a second context of the press would have been emitted already.
    std::promise<void> later;
    tasks.post([&] { later.set_value(); });
    ASSERT_EQ(later.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(fakes.events.emitted().size(), 2u);  // exactly one context per press
}

TEST(HotkeyPress, TheHotkeyEventAndTheShowDoNotWaitForTheDescription) {
    fake::FakeEventEmitter events;
    GatedFrontApp app;
    TaskRuntime tasks(1);
    std::vector<std::string> events_at_show;
    on_hotkey_press(app, events, tasks, [&] {
        for (const auto& e : events.emitted()) events_at_show.push_back(e.first);
    });
    // The page hears of the press before the window shows (it sets up the
    // press's screen for the first frame), and neither waits for describe().
    EXPECT_EQ(events_at_show, std::vector<std::string>{"zilt://hotkey"});
    // Returned while describe() is still blocked: only the announcement so far.
    const auto before = events.emitted();
    {
        std::lock_guard lock(app.mutex);
        app.open = true;
    }
    app.cv.notify_all();
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0].first, "zilt://hotkey");
    const auto all = wait_for_events(events, 2);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].first, "zilt://context");
    std::lock_guard lock(app.mutex);
    EXPECT_EQ(app.seen, std::optional<std::string>("0x2a00007"));
}

TEST(HotkeyPress, NoPinnedAppStillGivesTheEmptyContext) {
    fake::FakePlatform fakes;
    TaskRuntime tasks(1);
    on_hotkey_press(fakes.front_app, fakes.events, tasks);
    const auto events = wait_for_events(fakes.events, 2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].second.dump(), R"({"process":"","title":"","url":null})");
    ASSERT_TRUE(fakes.front_app.described_with.has_value());
    EXPECT_FALSE(fakes.front_app.described_with->has_value());
}

namespace {

class ThrowingFrontApp : public platform::FrontApp {
  public:
    bool throw_in_pin = false;
    std::optional<std::string> pin() override {
        if (throw_in_pin) throw std::runtime_error("display gone");
        return "0x1";
    }
    platform::FrontContext describe(const std::optional<std::string>&) override {
        throw std::runtime_error("window gone");
    }
};

}  // namespace

TEST(HotkeyPress, ThrowingStepsStillGiveBothEventsAndNothingEscapes) {
    for (const bool in_pin : {true, false}) {
        fake::FakeEventEmitter events;
        ThrowingFrontApp app;
        app.throw_in_pin = in_pin;
        TaskRuntime tasks(1);
        EXPECT_NO_THROW(on_hotkey_press(app, events, tasks));
        const auto all = wait_for_events(events, 2);
        ASSERT_EQ(all.size(), 2u) << in_pin;
        EXPECT_EQ(all[1].second.dump(), R"({"process":"","title":"","url":null})") << in_pin;
    }
}

TEST(HotkeyPress, LongTitlesAreCutAtACharacterBoundary) {
    struct Case {
        const char* name;
        std::string title;
        std::string expected;
    };
    const std::string euro = "\u20ac";  // three bytes
    const Case cases[] = {
        {"short", "Inbox", "Inbox"},
        {"exactly the limit", std::string(kMaxTitleBytes, 'a'), std::string(kMaxTitleBytes, 'a')},
        {"one byte over", std::string(kMaxTitleBytes + 1, 'a'), std::string(kMaxTitleBytes, 'a')},
        {"a character across the limit", std::string(kMaxTitleBytes - 1, 'a') + euro,
         std::string(kMaxTitleBytes - 1, 'a')},
        {"40,000 non-breaking spaces",
         "Bank" +
             [] {
                 std::string s;
                 for (int i = 0; i < 40000; ++i) s += "\u00a0";
                 return s;
             }() +
             "x",
         "Bank"},
    };
    for (const auto& c : cases) {
        fake::FakePlatform fakes;
        fakes.front_app.pinned = "0x1";
        fakes.front_app.context = {"firefox", c.title, std::nullopt};
        TaskRuntime tasks(1);
        on_hotkey_press(fakes.front_app, fakes.events, tasks);
        const auto all = wait_for_events(fakes.events, 2);
        ASSERT_EQ(all.size(), 2u) << c.name;
        EXPECT_EQ(all[1].second["title"], c.expected) << c.name;
    }
}

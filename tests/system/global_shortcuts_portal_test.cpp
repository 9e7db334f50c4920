// The hotkey through the real xdg-desktop-portal frontend and a test backend
// on a private bus: binding, presses, the trigger the desktop reports, and a
// desktop side that errs, stays silent or sends presses that are not ours.
#include "platform/hotkey/portal/global_shortcuts_portal.hpp"

#include <gmock/gmock.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "platform/hotkey/portal/portal_names.hpp"
#include "support/desktop_process.hpp"
#include "system/hotkey_main_thread.hpp"
#include "system/portal_stage.hpp"
#include "testing/run_process.hpp"
#include "testing/skip_or_fail.hpp"

using namespace zilt;
using namespace zilt::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const Accelerator kCtrlAltF{kCtrl | kAlt, "F", "f"};
const Accelerator kCtrlAltP{kCtrl | kAlt, "P", "p"};

// A source that always binds, standing for the next one in line.
class NextSource : public platform::HotkeySource {
  public:
    const char* name() const override { return "next"; }
    void probe(std::function<void(bool)> done) override { done(true); }
    void release_all() override {}
    void grab_async(const Accelerator&, std::function<void()>,
                    std::function<void(bool)> done) override {
        done(true);
    }
};

class HotkeyPortal : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(kPortalFrontend))
            ZILT_SKIP_OR_FAIL("needs xdg-desktop-portal (scripts/setup.sh installs it)");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(scratch_, ec);
    }

    void start(const std::string& mode) {
        stage_.emplace(bus_.address(), mode, scratch_);
        ASSERT_TRUE(eventually([&] { return bus_.has_owner(portal::kPortalBus); }, 15s))
            << "the portal frontend never took its name";
    }

    std::unique_ptr<portal::GlobalShortcutsPortal> source(std::chrono::milliseconds limit = 5s) {
        portal::PortalOptions options;
        options.app_id = "com.vudiririzere.desktop";
        options.answer_limit = limit;
        options.bus_address = bus_.address();
        return std::make_unique<portal::GlobalShortcutsPortal>(main_, std::move(options));
    }

    std::string preferred_trigger() {
        return bus_
            .call(kTestBackendName, "/control", "org.zilt.test.ShortcutsControl",
                  "PreferredTrigger", nullptr)
            .value_or("?");
    }
    void fire(const std::string& id) {
        ASSERT_TRUE(bus_.call(kTestBackendName, "/control", "org.zilt.test.ShortcutsControl",
                              "Fire", g_variant_new("(s)", id.c_str())));
    }
    std::string control(const char* method) {
        return bus_
            .call(kTestBackendName, "/control", "org.zilt.test.ShortcutsControl", method, nullptr)
            .value_or("?");
    }
    // Presses that reach the main thread within `limit`.
    int presses_within(std::chrono::milliseconds limit) {
        main_.run_until([] { return false; }, limit);
        return presses_.load();
    }

    static fs::path scratch() {
        char tmpl[] = "/tmp/zilt-portal.XXXXXX";
        return mkdtemp(tmpl);
    }
    fs::path scratch_ = scratch();
    PrivateBus bus_;
    std::optional<PortalStage> stage_;
    HotkeyMainThread main_;
    std::atomic<int> presses_{0};
    std::function<void()> on_press_ = [this] { ++presses_; };
};

TEST_F(HotkeyPortal, BindsTheAcceleratorAndHearsOnlyItsOwnShortcut) {
    start("bind");
    auto portal = source();
    ASSERT_TRUE(main_.probed(*portal)) << portal->fault();
    ASSERT_TRUE(main_.grabbed(*portal, kCtrlAltF, on_press_)) << portal->fault();
    EXPECT_EQ(preferred_trigger(), "CTRL+ALT+f");
    EXPECT_EQ(portal->status().trigger, "Test desktop: CTRL + ALT + f")
        << "the desktop's own words for the key";

    fire("show");
    EXPECT_EQ(presses_within(2s), 1);
    fire("someone-elses");
    EXPECT_EQ(presses_within(500ms), 1) << "an id we did not bind is not a press";

    // A new hotkey is a new session with its own bind.
    ASSERT_TRUE(main_.grabbed(*portal, kCtrlAltP, on_press_)) << portal->fault();
    EXPECT_EQ(preferred_trigger(), "CTRL+ALT+p");
    EXPECT_EQ(portal->status().trigger, "Test desktop: CTRL + ALT + p");
    fire("show");
    EXPECT_EQ(presses_within(2s), 2);

    portal->release_all();
    fire("show");
    EXPECT_EQ(presses_within(500ms), 2) << "released: presses end";
}

TEST_F(HotkeyPortal, APortalThatRestartsIsBoundAgainAndOneGoneForGoodIsReported) {
    start("bind");
    auto portal = source();
    ASSERT_TRUE(main_.grabbed(*portal, kCtrlAltF, on_press_)) << portal->fault();

    stage_.reset();
    ASSERT_TRUE(main_.settle([&] { return !portal->status().unavailable.empty(); }))
        << "a dead hotkey is said so";
    EXPECT_EQ(portal->status().trigger, "");

    start("bind");
    ASSERT_TRUE(main_.settle([&] { return portal->status().unavailable.empty(); }))
        << portal->status().unavailable;
    EXPECT_EQ(portal->status().trigger, "Test desktop: CTRL + ALT + f");
    EXPECT_EQ(preferred_trigger(), "CTRL+ALT+f") << "the same key, asked of the new portal";
    fire("show");
    EXPECT_EQ(presses_within(2s), 1);

    // Gone for good: the state stays reported, and nothing spins meanwhile.
    stage_.reset();
    ASSERT_TRUE(main_.settle([&] { return !portal->status().unavailable.empty(); }));
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    main_.run_until([] { return false; }, 1500ms);
    getrusage(RUSAGE_SELF, &after);
    const auto cpu_us = [](const rusage& r) {
        return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1'000'000L + r.ru_utime.tv_usec +
               r.ru_stime.tv_usec;
    };
    EXPECT_LT(cpu_us(after) - cpu_us(before), 300'000L) << "waiting costs no CPU";
    EXPECT_FALSE(portal->status().unavailable.empty());
}

TEST_F(HotkeyPortal, ASessionTheDesktopEndsIsCreatedAgainButNotWithoutEnd) {
    start("bind");
    auto portal = source();
    ASSERT_TRUE(main_.grabbed(*portal, kCtrlAltF, on_press_)) << portal->fault();
    ASSERT_EQ(control("Sessions"), "1");

    ASSERT_TRUE(bus_.call(kTestBackendName, "/control", "org.zilt.test.ShortcutsControl",
                          "EndSession", nullptr));
    ASSERT_TRUE(main_.settle([&] { return control("Sessions") == "2"; })) << "a new session";
    ASSERT_TRUE(main_.settle([&] {
        const auto s = portal->status();
        return s.unavailable.empty() && !s.trigger.empty();
    }));
    fire("show");
    EXPECT_EQ(presses_within(2s), 1) << "pressing works on the new session";

    // A desktop that ends every session it is given means it: after a few
    // tries with no press between, the app stops and says so.
    for (int ended = 0; ended < 6; ++ended) {
        const std::string sessions = control("Sessions");
        ASSERT_TRUE(bus_.call(kTestBackendName, "/control", "org.zilt.test.ShortcutsControl",
                              "EndSession", nullptr));
        main_.settle([&] { return control("Sessions") != sessions; }, 1s);
    }
    EXPECT_EQ(control("Sessions"), "5") << "three more sessions, then no more";
    EXPECT_THAT(portal->status().unavailable, testing::HasSubstr("ended"));
}

TEST_F(HotkeyPortal, ABindWaitsWithoutHoldingTheMainThread) {
    struct Row {
        const char* mode;
        std::chrono::milliseconds limit;
        bool bound;
        const char* fault;
    };
    for (const Row& row : {Row{"slow:1500", 5s, true, ""}, Row{"silent", 1s, false, "no answer"}}) {
        SCOPED_TRACE(row.mode);
        start(row.mode);
        auto portal = source(row.limit);
        ASSERT_TRUE(main_.probed(*portal)) << portal->fault();
        const auto bound = main_.answered_freely(
            [&](auto done) { portal->grab_async(kCtrlAltF, on_press_, done); });
        ASSERT_TRUE(bound.value.has_value());
        EXPECT_GT(bound.took, 900ms) << "the answer took its time";
        EXPECT_EQ(*bound.value, row.bound);
        EXPECT_THAT(portal->fault(), testing::HasSubstr(row.fault));
        portal.reset();
        stage_.reset();
    }
}

// Owns the portal's name on `bus` and answers nothing sent to it: a portal
// that hangs.
class HungPortal {
  public:
    explicit HungPortal(const PrivateBus& bus) : connection_(bus.connect()) {
        g_dbus_connection_add_filter(
            connection_,
            [](GDBusConnection*, GDBusMessage* message, gboolean incoming,
               gpointer) -> GDBusMessage* {
                if (incoming &&
                    g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
                    g_object_unref(message);
                    return nullptr;
                }
                return message;
            },
            nullptr, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", portal::kPortalBus, 4u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (reply) g_variant_unref(reply);
    }
    ~HungPortal() {
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }
    HungPortal(const HungPortal&) = delete;
    HungPortal& operator=(const HungPortal&) = delete;

  private:
    GDBusConnection* connection_;
};

TEST_F(HotkeyPortal, AProbeOfAHungPortalHoldsNoMainThread) {
    HungPortal hung(bus_);
    ASSERT_TRUE(bus_.has_owner(portal::kPortalBus));
    auto portal = source(500ms);
    const auto present = main_.answered_freely([&](auto done) { portal->probe(done); });
    ASSERT_TRUE(present.value.has_value());
    EXPECT_FALSE(*present.value);
    EXPECT_THAT(portal->fault(), testing::HasSubstr("Get: "));
}

struct FailingPortal {
    const char* mode;  // "" for no portal on the bus at all
    const char* fault;
};

class HotkeyPortalFails : public HotkeyPortal,
                          public ::testing::WithParamInterface<FailingPortal> {};

TEST_P(HotkeyPortalFails, TheNextSourceTakesOver) {
    const auto& row = GetParam();
    if (*row.mode) start(row.mode);
    auto portal = source(800ms);
    auto* seen = portal.get();
    std::vector<std::unique_ptr<platform::HotkeySource>> sources;
    sources.push_back(std::move(portal));
    sources.push_back(std::make_unique<NextSource>());
    platform::HotkeyChooser chooser(std::move(sources));

    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(main_.grabbed(chooser, kCtrlAltF, on_press_));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "the answer limit holds";
    EXPECT_EQ(chooser.status().source, "next");
    EXPECT_THAT(seen->fault(), testing::HasSubstr(row.fault));
}

INSTANTIATE_TEST_SUITE_P(Rows, HotkeyPortalFails,
                         ::testing::Values(FailingPortal{"error", "answered"},
                                           FailingPortal{"silent", "no answer"},
                                           FailingPortal{"no-shortcuts", "GlobalShortcuts"},
                                           FailingPortal{"", "org.freedesktop.portal.Desktop"}),
                         [](const auto& row_info) {
                             std::string name =
                                 *row_info.param.mode ? row_info.param.mode : "missing";
                             std::erase(name, '-');
                             return name;
                         });

}  // namespace

// The real program on a Wayland session with XWayland: its hotkey comes from
// the portal, and a press there goes the hotkey's whole way to the popup.
TEST(HotkeyPortalDesktop, APortalPressShowsThePopup) {
    const char* session_bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!std::getenv("DISPLAY") || !session_bus)
        ZILT_SKIP_OR_FAIL("needs a display and a session bus (scripts/with-session.sh)");
    if (!fs::exists(kPortalFrontend))
        ZILT_SKIP_OR_FAIL("needs xdg-desktop-portal (scripts/setup.sh installs it)");
    const auto cli = [](std::vector<std::string> args) {
        args.insert(args.begin(), {ZILT_CLI_PATH, "invoke"});
        return run_process(args);
    };
    cli({"reset_all"});
    // Paired: the popup stays hidden until something shows it.
    cli({"roster_save", R"({"json":"[{\"sessionId\":\"s1\",\"label\":\"Pixel\"}]"})"});

    char tmpl[] = "/tmp/zilt-portal-app.XXXXXX";
    const fs::path scratch = mkdtemp(tmpl);
    PrivateBus bus{std::string(session_bus)};
    {
        PortalStage stage("", "bind", scratch);
        ASSERT_TRUE(eventually([&] { return bus.has_owner(portal::kPortalBus); }, 15s));
        // XWayland: GDK stays on X11, the display Xvfb gives.
        DesktopProcess app(ZILT_DESKTOP_PATH,
                           {"XDG_SESSION_TYPE=wayland", "WAYLAND_DISPLAY=wayland-zilt-absent"});
        const std::string id = wait_for_popup();
        ASSERT_FALSE(id.empty()) << app.stderr_text();
        const auto asked = [&] {
            return bus
                .call(kTestBackendName, "/control", "org.zilt.test.ShortcutsControl",
                      "PreferredTrigger", nullptr)
                .value_or("");
        };
        ASSERT_TRUE(eventually([&] { return asked() == "CTRL+ALT+f"; }))
            << "the stored hotkey is bound through the portal\n"
            << app.stderr_text();
        EXPECT_FALSE(visible(id));

        ASSERT_TRUE(bus.call(kTestBackendName, "/control", "org.zilt.test.ShortcutsControl", "Fire",
                             g_variant_new("(s)", "show")));
        EXPECT_TRUE(eventually([&] { return visible(id); })) << app.stderr_text();
        EXPECT_THAT(app.stderr_text(), testing::Not(testing::HasSubstr("no global hotkey")));
    }
    cli({"reset_all"});
    std::error_code ec;
    fs::remove_all(scratch, ec);
}

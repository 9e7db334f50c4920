// The session-lock signals against real D-Bus daemons: two private buses
// stand in for the system and session buses, a small service owns
// org.freedesktop.login1 on the first (logind itself does not run here) and
// another the screensaver's name on the second; bystanders without those
// names send the same signals.
#include <gtest/gtest.h>

#if __has_include(<gio/gio.h>)
#include <signal.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/session/logind/session_lock_signals.hpp"
#include "support/private_bus.hpp"

using namespace zilt;
using namespace std::chrono_literals;
using zilt::test::PrivateBus;

namespace {

constexpr const char* kOurSession = "/org/freedesktop/login1/session/_3c1";
constexpr const char* kOtherSession = "/org/freedesktop/login1/session/_3c2";

void round_trip(GDBusConnection* c) {
    GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (r) g_variant_unref(r);
}

bool own_name(GDBusConnection* c, const char* name) {
    GVariant* r = g_dbus_connection_call_sync(
        c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name, 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!r) return false;
    guint32 answer = 0;
    g_variant_get(r, "(u)", &answer);
    g_variant_unref(r);
    return answer == 1;
}

constexpr const char* kManagerXml = R"(<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="GetSessionByPID"><arg type="u" direction="in"/><arg type="o" direction="out"/></method>
  </interface></node>)";

void on_manager_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                     const gchar* method, GVariant*, GDBusMethodInvocation* invocation, gpointer) {
    if (g_strcmp0(method, "GetSessionByPID") == 0)
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kOurSession));
}

class SessionLockSignalsTest : public testing::Test {
  protected:
    PrivateBus system_bus, session_bus;
    GDBusConnection* logind = nullptr;       // owns org.freedesktop.login1
    GDBusConnection* screensaver = nullptr;  // owns org.gnome.ScreenSaver
    GDBusConnection* bystander_system = nullptr;
    GDBusConnection* bystander_session = nullptr;
    GDBusConnection* app_system = nullptr;
    GDBusConnection* app_session = nullptr;
    std::vector<std::string> locks;

    void SetUp() override {
        ASSERT_TRUE(system_bus.ok() && session_bus.ok()) << "dbus-daemon did not start";
        for (auto* c : {&logind, &bystander_system, &app_system}) *c = system_bus.connect();
        for (auto* c : {&screensaver, &bystander_session, &app_session}) *c = session_bus.connect();
        ASSERT_TRUE(logind && screensaver && bystander_system && bystander_session && app_system &&
                    app_session);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kManagerXml, nullptr);
        static const GDBusInterfaceVTable vtable{on_manager_call, nullptr, nullptr, {}};
        ASSERT_NE(g_dbus_connection_register_object(logind, "/org/freedesktop/login1",
                                                    node->interfaces[0], &vtable, nullptr, nullptr,
                                                    nullptr),
                  0u);
        g_dbus_node_info_unref(node);
        ASSERT_TRUE(own_name(logind, "org.freedesktop.login1"));
        ASSERT_TRUE(own_name(screensaver, "org.gnome.ScreenSaver"));
    }

    void TearDown() override {
        for (auto* c :
             {logind, screensaver, bystander_system, bystander_session, app_system, app_session})
            if (c) g_object_unref(c);
    }

    std::unique_ptr<logind::SessionLockSignals> watch() {
        auto w = std::make_unique<logind::SessionLockSignals>(
            app_system, app_session, [this](const std::string& why) { locks.push_back(why); });
        run_until([&] { return !w->session_path().empty(); });
        return w;
    }

    void emit(GDBusConnection* from, const char* path, const char* iface, const char* member,
              GVariant* params) {
        ASSERT_TRUE(
            g_dbus_connection_emit_signal(from, nullptr, path, iface, member, params, nullptr));
        g_dbus_connection_flush_sync(from, nullptr, nullptr);
    }

    // Runs this thread's main context until `done` holds or `limit` has passed.
    template <typename F>
    void run_until(F done, std::chrono::milliseconds limit = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            std::this_thread::sleep_for(5ms);
        }
    }

    // Sends `noise` (which must not lock), then a signal that must: only the
    // second may be heard, as the buses keep each sender's order and the
    // noise left first.
    void expect_ignored(const std::function<void()>& noise, const char* what) {
        locks.clear();
        noise();
        emit(logind, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
             g_variant_new("(b)", TRUE));
        run_until([&] { return !locks.empty(); });
        run_until([] { return false; }, 200ms);  // a moment longer for anything late
        EXPECT_EQ(locks, std::vector<std::string>{"org.freedesktop.login1.Manager.PrepareForSleep"})
            << what;
    }
};

TEST_F(SessionLockSignalsTest, LocksOnLogindsLockAndSleepAndOnTheScreensaver) {
    const auto w = watch();
    EXPECT_EQ(w->session_path(), kOurSession);
    struct Case {
        GDBusConnection* from;
        const char* path;
        const char* iface;
        const char* member;
        GVariant* params;
        const char* why;
    };
    const Case cases[] = {
        {logind, kOurSession, "org.freedesktop.login1.Session", "Lock", nullptr,
         "org.freedesktop.login1.Session.Lock"},
        {logind, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
         g_variant_new("(b)", TRUE), "org.freedesktop.login1.Manager.PrepareForSleep"},
        {screensaver, "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", "ActiveChanged",
         g_variant_new("(b)", TRUE), "org.gnome.ScreenSaver.ActiveChanged"},
    };
    for (const auto& c : cases) {
        locks.clear();
        emit(c.from, c.path, c.iface, c.member, c.params);
        run_until([&] { return !locks.empty(); });
        EXPECT_EQ(locks, std::vector<std::string>{c.why}) << c.member;
    }
}

TEST_F(SessionLockSignalsTest, IgnoresOtherSessionsWakingUnlockingBystandersAndWrongArguments) {
    const auto w = watch();
    expect_ignored(
        [&] { emit(logind, kOtherSession, "org.freedesktop.login1.Session", "Lock", nullptr); },
        "another session's Lock");
    expect_ignored(
        [&] {
            emit(logind, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                 "PrepareForSleep", g_variant_new("(b)", FALSE));
        },
        "waking up");
    expect_ignored(
        [&] {
            emit(screensaver, "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", "ActiveChanged",
                 g_variant_new("(b)", FALSE));
        },
        "the screensaver going off");
    expect_ignored(
        [&] {
            emit(bystander_system, kOurSession, "org.freedesktop.login1.Session", "Lock", nullptr);
            emit(bystander_system, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                 "PrepareForSleep", g_variant_new("(b)", TRUE));
        },
        "a process on the system bus that is not logind");
    expect_ignored(
        [&] {
            emit(bystander_session, "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver",
                 "ActiveChanged", g_variant_new("(b)", TRUE));
        },
        "a process on the session bus that is not the screensaver");
    expect_ignored(
        [&] {
            emit(screensaver, "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", "ActiveChanged",
                 g_variant_new("(s)", "true"));
            emit(logind, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                 "PrepareForSleep", g_variant_new("(bb)", TRUE, TRUE));
        },
        "arguments of the wrong type");
}

TEST_F(SessionLockSignalsTest, WithoutLogindTheScreensaverIsStillHeardAndNothingBreaks) {
    // Its name and object go with the connection.
    ASSERT_TRUE(g_dbus_connection_close_sync(logind, nullptr, nullptr));
    logind::SessionLockSignals w(app_system, app_session,
                                 [this](const std::string& why) { locks.push_back(why); });
    round_trip(app_session);  // the bus has the match rules sent before it
    emit(screensaver, "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", "ActiveChanged",
         g_variant_new("(b)", TRUE));
    run_until([&] { return !locks.empty(); });
    EXPECT_EQ(locks, std::vector<std::string>{"org.gnome.ScreenSaver.ActiveChanged"});
    EXPECT_EQ(w.session_path(), "");
}

TEST_F(SessionLockSignalsTest, WithNoBusesAtAllNothingIsHeardOrBroken) {
    logind::SessionLockSignals w(nullptr, nullptr,
                                 [this](const std::string& why) { locks.push_back(why); });
    run_until([] { return false; }, 200ms);
    EXPECT_TRUE(locks.empty());
}

}  // namespace
#endif

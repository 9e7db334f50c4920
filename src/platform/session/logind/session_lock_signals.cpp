#include "platform/session/logind/session_lock_signals.hpp"

#include <unistd.h>

#include <string_view>

#include "base/guard.hpp"
#include "platform/glib/bus_call.hpp"

namespace zilt::logind {

namespace {
constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kSession = "org.freedesktop.login1.Session";
constexpr auto kLookupLimit = std::chrono::seconds(5);

// True when `params` is the single boolean the signal documents, and it is set.
bool single_true(GVariant* params) {
    if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(b)"))) return false;
    gboolean value = FALSE;
    g_variant_get(params, "(b)", &value);
    return value;
}
}  // namespace

GDBusConnection* bus_or_null(GBusType type) { return g_bus_get_sync(type, nullptr, nullptr); }

SessionLockSignals::SessionLockSignals(GDBusConnection* system, GDBusConnection* session,
                                       std::function<void(const std::string&)> on_lock)
    : on_lock_(std::move(on_lock)), cancel_(g_cancellable_new()) {
    if (system) {
        subscribe(system, kLogind, kManager, "PrepareForSleep", kManagerPath);
        // Lock is sent to one session's object: find ours first, without
        // holding up the start while logind answers.
        glib::call_async(
            system, {kLogind, kManagerPath, kManager, "GetSessionByPID"},
            g_variant_new("(u)", static_cast<guint32>(getpid())), G_VARIANT_TYPE("(o)"),
            kLookupLimit, cancel_.get(),
            [this, system](glib::Reply reply) {
                // Not in a logind session: sleep is still heard.
                if (reply) session_found(system, reply.value.get());
            },
            G_DBUS_CALL_FLAGS_NO_AUTO_START);
    }
    if (session) {
        for (const char* name : {"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver"})
            subscribe(session, name, name, "ActiveChanged", nullptr);
    }
}

SessionLockSignals::~SessionLockSignals() {
    g_cancellable_cancel(cancel_.get());
    for (const auto& s : subscriptions_) g_dbus_connection_signal_unsubscribe(s.bus.get(), s.id);
}

void SessionLockSignals::subscribe(GDBusConnection* bus, const char* sender, const char* iface,
                                   const char* member, const char* path) {
    const guint id =
        g_dbus_connection_signal_subscribe(bus, sender, iface, member, path, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
    subscriptions_.push_back({glib::ref(bus), id});
}

void SessionLockSignals::session_found(GDBusConnection* system, GVariant* reply) {
    const gchar* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    session_path_ = path;
    subscribe(system, kLogind, kSession, "Lock", path);
}

void SessionLockSignals::on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar* iface,
                                   const gchar* member, GVariant* params, gpointer self) {
    auto* me = static_cast<SessionLockSignals*>(self);
    guard_callback("session lock signal", [me, iface, member, params] {
        const std::string_view name(member);
        const bool lock = name == "Lock" || (name == "PrepareForSleep" && single_true(params)) ||
                          (name == "ActiveChanged" && single_true(params));
        if (lock) me->on_lock_(std::string(iface) + "." + member);
    });
}

}  // namespace zilt::logind

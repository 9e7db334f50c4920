#pragma once
#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/glib/owned.hpp"

namespace zilt::logind {

// Hears the person's session lock and the machine go to sleep: logind's Lock
// (for this process's own session only) and PrepareForSleep(true) on the
// system bus, and the screensaver's ActiveChanged(true) on the session bus
// (org.freedesktop.ScreenSaver, org.gnome.ScreenSaver) for desktops that lock
// without telling logind. Only the owners of those names are heard; a signal
// with other arguments than documented is ignored. Subscribed on the calling
// thread's main context, which must be the one `on_lock` may run on.
class SessionLockSignals {
  public:
    // Either bus may be null (none there): its signals are not heard.
    // `on_lock` is told which signal it was.
    SessionLockSignals(GDBusConnection* system, GDBusConnection* session,
                       std::function<void(const std::string& why)> on_lock);
    ~SessionLockSignals();
    SessionLockSignals(const SessionLockSignals&) = delete;
    SessionLockSignals& operator=(const SessionLockSignals&) = delete;

    // The logind session object whose Lock is heard; empty until logind named it.
    const std::string& session_path() const { return session_path_; }

  private:
    static void on_signal(GDBusConnection*, const gchar* sender, const gchar* path,
                          const gchar* iface, const gchar* member, GVariant* params, gpointer self);
    void session_found(GDBusConnection* system, GVariant* reply);
    void subscribe(GDBusConnection* bus, const char* sender, const char* iface, const char* member,
                   const char* path);

    std::function<void(const std::string&)> on_lock_;
    glib::Object<GCancellable> cancel_;
    std::string session_path_;
    struct Subscription {
        glib::Object<GDBusConnection> bus;
        guint id;
    };
    std::vector<Subscription> subscriptions_;
};

// The system or session bus, or null where there is none.
GDBusConnection* bus_or_null(GBusType type);

}  // namespace zilt::logind

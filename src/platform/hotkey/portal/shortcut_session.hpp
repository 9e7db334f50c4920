#pragma once
#include <gio/gio.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/glib/bus_worker.hpp"
#include "platform/glib/owned.hpp"
#include "platform/hotkey/accelerator.hpp"
#include "platform/hotkey/portal/global_shortcuts_portal.hpp"
#include "platform/shell/main_thread.hpp"

namespace zilt::portal {

// Our one shortcut's session with the portal, on a private connection served
// by the worker: the app id registered first, the session created and bound,
// and bound again when the portal restarts or the desktop ends the session.
// Everything but the shown fields and `worker` is touched on the worker only.
struct ShortcutSession {
    ShortcutSession(PortalOptions options, platform::MainThread& main_thread);

    template <typename T>
    T shown(const T& field) const {
        std::lock_guard lock(shown_mutex);
        return field;
    }
    template <typename T>
    void show(T& field, T value) {
        std::lock_guard lock(shown_mutex);
        field = std::move(value);
    }

    // Whether the portal offers global shortcuts, into has_portal and fault.
    void check_portal();
    // A bind the person asked for: kept across restarts when it holds.
    bool bind_wanted(const Accelerator& accel, std::shared_ptr<std::function<void()>> on_press);
    // Lets go of the key the person asked for.
    void forget();

    PortalOptions options;
    platform::MainThread& main_thread;

    // Read by the main thread at any time.
    mutable std::mutex shown_mutex;
    std::optional<bool> has_portal;
    std::string trigger;
    std::string fault;
    std::string unavailable;

  private:
    bool connect();
    void register_app_id();
    void watch_owner();
    std::string current_owner();
    void owner_vanished();
    void owner_appeared(const char* new_owner);
    void session_closed(const char* path);
    void rebind(const char* why);
    bool create_session();
    void subscribe_activated();
    void activated(GVariant* params);
    bool bind(const Accelerator& accel, std::shared_ptr<std::function<void()>> on_press);
    void drop_session();
    void close_session();
    void stop();

    glib::Object<GDBusConnection> bus;
    std::string connect_error;
    guint activated_subscription = 0;
    guint closed_subscription = 0;
    guint owner_watch = 0;
    std::string owner;  // the portal's unique name now; empty while it is gone
    std::string session;
    std::shared_ptr<std::function<void()>> press;
    // What the person chose, kept bound across portal restarts and closed sessions.
    std::optional<Accelerator> wanted;
    std::shared_ptr<std::function<void()>> wanted_press;
    // Sessions the desktop ended with no press in between: past a few, the
    // desktop means it (the shortcut was removed there), and we stop.
    int closes_without_press = 0;
    static constexpr int kCloseBudget = 3;

  public:
    glib::BusWorker worker;  // last: it stops first, while the rest still exists
};

}  // namespace zilt::portal

#include "platform/hotkey/portal/shortcut_session.hpp"

#include <cstdio>
#include <string_view>
#include <utility>

#include "platform/glib/bus_call.hpp"
#include "platform/hotkey/portal/portal_names.hpp"
#include "platform/hotkey/portal/portal_request.hpp"

namespace zilt::portal {
namespace {

constexpr const char* kSessionInterface = "org.freedesktop.portal.Session";
constexpr const char* kShortcutDescription = "Ask the phone for a login";

}  // namespace

ShortcutSession::ShortcutSession(PortalOptions o, platform::MainThread& main)
    : options(std::move(o)),
      main_thread(main),
      worker({.name = "hotkey portal", .on_stop = [this] { stop(); }}) {}

void ShortcutSession::stop() {
    close_session();
    if (owner_watch) g_bus_unwatch_name(owner_watch);
    owner_watch = 0;
    if (bus) {
        g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
        g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
        bus.reset();
    }
}

// Portals from before the registry take the id from the systemd scope
// and answer this with an error, which changes nothing. A restarted
// portal knows nothing of the earlier registration.
void ShortcutSession::register_app_id() {
    glib::call(bus.get(),
               {kPortalBus, kPortalPath, "org.freedesktop.host.portal.Registry", "Register"},
               g_variant_new("(s@a{sv})", options.app_id.c_str(),
                             g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
               nullptr, options.answer_limit);
}

// The private connection, the app id registered on it first.
bool ShortcutSession::connect() {
    if (bus) return true;
    if (!connect_error.empty()) return false;
    glib::Error e;
    std::string address = options.bus_address;
    if (address.empty()) {
        char* found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, e.out());
        if (!found) {
            connect_error = glib::text(e);
            return false;
        }
        address = found;
        g_free(found);
    }
    bus.reset(g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, e.out()));
    if (!bus) {
        connect_error = glib::text(e);
        return false;
    }
    g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
    register_app_id();
    watch_owner();
    return true;
}

// A portal that restarts loses our session: on its return, bind again.
void ShortcutSession::watch_owner() {
    owner = current_owner();
    owner_watch = g_bus_watch_name_on_connection(
        bus.get(), kPortalBus, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char* new_owner, gpointer data) {
            static_cast<ShortcutSession*>(data)->owner_appeared(new_owner);
        },
        [](GDBusConnection*, const char*, gpointer data) {
            static_cast<ShortcutSession*>(data)->owner_vanished();
        },
        this, nullptr);
}

std::string ShortcutSession::current_owner() {
    const glib::Reply reply =
        glib::call(bus.get(), glib::bus_daemon("GetNameOwner"), g_variant_new("(s)", kPortalBus),
                   G_VARIANT_TYPE("(s)"), options.answer_limit);
    if (!reply) return {};
    const char* name = nullptr;
    g_variant_get(reply.value.get(), "(&s)", &name);
    return name;
}

void ShortcutSession::owner_vanished() {
    if (owner.empty()) return;
    owner.clear();
    // The session died with the portal; closing it would reach no one.
    drop_session();
    show(has_portal, std::optional<bool>{});
    if (wanted) {
        std::fputs("[zilt] hotkey: the shortcut portal went away; waiting for it\n", stderr);
        show(unavailable, std::string("the desktop's shortcut service stopped"));
    }
}

void ShortcutSession::owner_appeared(const char* new_owner) {
    if (owner == new_owner) return;
    const bool restarted = owner.empty();
    owner = new_owner;
    if (!restarted || !wanted) return;
    closes_without_press = 0;
    worker.post([this] {
        register_app_id();
        rebind("the portal is back");
    });
}

// The desktop ended our session (the portal's Session::Closed).
void ShortcutSession::session_closed(const char* path) {
    if (session.empty() || session != path) return;
    drop_session();
    if (!wanted) return;
    if (++closes_without_press > kCloseBudget) {
        std::fputs("[zilt] hotkey: the desktop keeps ending the shortcut session; giving up\n",
                   stderr);
        show(unavailable, std::string("the desktop ended the shortcut; choose the hotkey again to "
                                      "bind it anew"));
        return;
    }
    show(unavailable, std::string("the desktop ended the shortcut; binding it again"));
    worker.post([this] { rebind("the desktop ended the session"); });
}

bool ShortcutSession::bind_wanted(const Accelerator& accel,
                                  std::shared_ptr<std::function<void()>> on_press) {
    closes_without_press = 0;
    if (!bind(accel, on_press)) return false;
    wanted = accel;
    wanted_press = std::move(on_press);
    return true;
}

void ShortcutSession::forget() {
    wanted.reset();
    wanted_press.reset();
    show(unavailable, std::string());
    close_session();
}

void ShortcutSession::rebind(const char* why) {
    if (!wanted || !session.empty() || owner.empty()) return;
    std::fprintf(stderr, "[zilt] hotkey: binding again through the portal (%s)\n", why);
    const Accelerator accel = *wanted;
    if (bind(accel, wanted_press)) {
        show(unavailable, std::string());
        return;
    }
    show(unavailable, "the desktop's shortcut service refused it again: " + shown(fault));
}

void ShortcutSession::check_portal() {
    if (shown(has_portal)) return;
    if (!connect()) {
        show(fault, "no session bus: " + connect_error);
        show(has_portal, std::optional<bool>(false));
        return;
    }
    const glib::Reply reply =
        glib::call(bus.get(), {kPortalBus, kPortalPath, "org.freedesktop.DBus.Properties", "Get"},
                   g_variant_new("(ss)", kShortcutsInterface, "version"), G_VARIANT_TYPE("(v)"),
                   options.answer_limit);
    guint32 version = 0;
    if (reply) {
        glib::Variant inner;
        g_variant_get(reply.value.get(), "(v)", inner.out());
        if (g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_UINT32))
            version = g_variant_get_uint32(inner.get());
    }
    show(has_portal, std::optional<bool>(version >= 1));
    if (version < 1)
        show(fault, reply ? std::string("the portal offers no global shortcuts") : reply.error);
}

bool ShortcutSession::create_session() {
    GVariantBuilder opts;
    g_variant_builder_init(&opts, G_VARIANT_TYPE_VARDICT);
    const std::string token = request_token("zilt_");
    g_variant_builder_add(&opts, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&opts, "{sv}", "session_handle_token",
                          g_variant_new_string(request_token("zilt_").c_str()));
    auto answer = request(worker, bus.get(), "CreateSession", g_variant_new("()"), token, &opts,
                          options.answer_limit);
    if (!answer) {
        show(fault, answer.error());
        return false;
    }
    if (answer.value().code != 0) {
        show(fault, "CreateSession: the portal answered " + std::to_string(answer.value().code));
        return false;
    }
    const auto handle = path_or_text(answer.value().results.get(), "session_handle");
    if (!handle || !g_variant_is_object_path(handle->c_str())) {
        show(fault, std::string("CreateSession: no session in the portal's answer"));
        return false;
    }
    session = *handle;
    closed_subscription = g_dbus_connection_signal_subscribe(
        bus.get(), kPortalBus, kSessionInterface, "Closed", session.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char* path, const char*, const char*, GVariant*,
           gpointer data) { static_cast<ShortcutSession*>(data)->session_closed(path); },
        this, nullptr);
    return true;
}

void ShortcutSession::subscribe_activated() {
    activated_subscription = g_dbus_connection_signal_subscribe(
        bus.get(), kPortalBus, kShortcutsInterface, "Activated", kPortalPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
           gpointer data) { static_cast<ShortcutSession*>(data)->activated(params); },
        this, nullptr);
}

void ShortcutSession::activated(GVariant* params) {
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(osta{sv})"))) return;
    const char* from_session = nullptr;
    const char* id = nullptr;
    g_variant_get(params, "(&o&st@a{sv})", &from_session, &id, nullptr, nullptr);
    // Only our own session's one shortcut; anything else is not ours to act on.
    if (session.empty() || session != from_session || std::string_view(id) != kShowShortcutId)
        return;
    closes_without_press = 0;
    if (press)
        main_thread.post([fn = press] {
            if (*fn) (*fn)();
        });
}

// Binds on a new session; the portal allows one bind per session.
bool ShortcutSession::bind(const Accelerator& accel,
                           std::shared_ptr<std::function<void()>> on_press) {
    close_session();
    show(fault, std::string());
    check_portal();
    if (!shown(has_portal).value_or(false)) return false;
    if (!create_session()) return false;
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&props, "{sv}", "description",
                          g_variant_new_string(kShortcutDescription));
    g_variant_builder_add(&props, "{sv}", "preferred_trigger",
                          g_variant_new_string(preferred_trigger(accel).c_str()));
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    g_variant_builder_add(&shortcuts, "(s@a{sv})", kShowShortcutId, g_variant_builder_end(&props));
    GVariantBuilder opts;
    g_variant_builder_init(&opts, G_VARIANT_TYPE_VARDICT);
    const std::string token = request_token("zilt_");
    g_variant_builder_add(&opts, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    // Presses may come as soon as the bind answers.
    press = std::move(on_press);
    subscribe_activated();
    auto answer = request(
        worker, bus.get(), "BindShortcuts",
        g_variant_new("(o@a(sa{sv})s)", session.c_str(), g_variant_builder_end(&shortcuts), ""),
        token, &opts, options.answer_limit);
    if (!answer)
        show(fault, answer.error());
    else if (answer.value().code == 2)
        show(fault, std::string("BindShortcuts: the portal answered with an error"));
    const auto bound = answer && answer.value().code == 0
                           ? bound_trigger(answer.value().results.get())
                           : std::nullopt;
    if (!bound) {
        close_session();
        return false;
    }
    show(trigger, *bound);
    return true;
}

// Forgets the session without telling the portal.
void ShortcutSession::drop_session() {
    if (activated_subscription)
        g_dbus_connection_signal_unsubscribe(bus.get(), activated_subscription);
    activated_subscription = 0;
    if (closed_subscription) g_dbus_connection_signal_unsubscribe(bus.get(), closed_subscription);
    closed_subscription = 0;
    press.reset();
    show(trigger, std::string());
    session.clear();
}

void ShortcutSession::close_session() {
    if (!session.empty())
        glib::call_async(bus.get(), {kPortalBus, session.c_str(), kSessionInterface, "Close"},
                         nullptr, nullptr, std::chrono::milliseconds(-1));
    drop_session();
}

}  // namespace zilt::portal

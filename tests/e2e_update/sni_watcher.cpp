/*
 * Plays a tray host on D-Bus: a private thread owns the connection and runs its main loop, while
 * the test's thread asks questions over the same connection. A program's registration arrives on
 * the loop thread and is stored as a bus name and object path under the mutex. The menu calls copy
 * that address, ask the program for its menu path, then read the layout or send an event there.
 * Construction blocks until the name is owned or refused, and destruction joins the thread before
 * releasing what it used.
 */
#include "sni_watcher.hpp"

#include <gio/gio.h>

#include <future>
#include <stdexcept>

namespace zilt::test {

struct SniWatcherAccess {
    static void registered(SniWatcher* w, const std::string& sender, const std::string& service) {
        std::lock_guard lock(w->mutex_);
        // The item names either its object path (on the caller's connection) or a bus name.
        if (!service.empty() && service[0] == '/') {
            // Service "/a/b" from sender ":1.42" is stored as {":1.42", "/a/b"}. A later
            // registration overwrites the earlier one, so a restarted program takes over.
            w->item_ = {sender, service};
        } else {
            w->item_ = {service, "/StatusNotifierItem"};
        }
    }
};

namespace {

constexpr const char* kIntrospection = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
             GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
        const gchar* service = nullptr;
        // "&s" borrows the text from `params`; the std::string parameters of `registered` copy it.
        g_variant_get(params, "(&s)", &service);
        SniWatcherAccess::registered(static_cast<SniWatcher*>(self), sender, service);
    }
    // Both declared methods return nothing, so one empty reply answers either; without it the
    // caller would wait for its timeout. A host registration is acknowledged but not recorded.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                      GError**, gpointer) {
    // True whether or not a host has registered; the item list below likewise stays empty after a
    // registration.
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
}

const GDBusInterfaceVTable kVTable = {on_call, on_property, nullptr, {}};

}  // namespace

SniWatcher::SniWatcher() {
    std::promise<std::string> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready] {
        context_ = g_main_context_new();
        // GDBus delivers method calls to the context that is the thread's default when the object
        // is registered, so this must come before the registration or `loop_` would not dispatch
        // them.
        g_main_context_push_thread_default(context_);
        loop_ = g_main_loop_new(context_, FALSE);
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (address) {
            // A connection of its own, not the process-wide shared one, so the destructor can
            // close it.
            bus_ = g_dbus_connection_new_for_address_sync(
                address,
                GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
            g_free(address);
        }
        std::string failure;
        if (bus_) {
            GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
            // Exported before the name is requested, so a program that reacts to the name
            // appearing finds the object already there.
            g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", info->interfaces[0],
                                              &kVTable, this, nullptr, nullptr);
            g_dbus_node_info_unref(info);
            // Flag 4 refuses to queue behind another owner, and answer 1 means this connection is
            // now the owner. A failed call leaves `code` at 0 and counts as a refusal too.
            GVariant* reply = g_dbus_connection_call_sync(
                bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
            guint32 code = 0;
            if (reply) {
                g_variant_get(reply, "(u)", &code);
                g_variant_unref(reply);
            }
            if (code != 1) failure = "cannot own org.kde.StatusNotifierWatcher";
        } else {
            failure = error ? error->message : "no session bus";
        }
        if (error) g_error_free(error);
        // `context_`, `loop_` and `bus_` are all set by now, and the constructor's wait on the
        // future makes them visible to its thread. An empty string means success.
        ready.set_value(failure);
        if (failure.empty()) g_main_loop_run(loop_);
        g_main_context_pop_thread_default(context_);
    });
    const std::string failure = started.get();
    if (!failure.empty()) {
        // The destructor does not run when the constructor throws, and destroying a thread that is
        // still joinable ends the process.
        thread_.join();
        throw std::runtime_error(failure);
    }
}

SniWatcher::~SniWatcher() {
    g_main_loop_quit(loop_);
    g_main_context_wakeup(context_);
    // Once joined, no handler can touch this object, so the rest can be released.
    thread_.join();
    if (bus_) {
        // Closing makes the bus drop the name, which lets a later watcher own it.
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

// Returns a copy, so callers make their blocking D-Bus calls without holding the lock that a
// registration needs.
std::optional<std::pair<std::string, std::string>> SniWatcher::item() {
    std::lock_guard lock(mutex_);
    return item_;
}

bool SniWatcher::has_item() { return item().has_value(); }

namespace {

std::optional<std::string> menu_path(GDBusConnection* bus, const std::string& name,
                                     const std::string& path) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, name.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply) return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::optional<std::string> out;
    // A value of another type, even a plain string, counts as no menu.
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
        out = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    g_variant_unref(reply);
    return out;
}

}  // namespace

std::vector<SniWatcher::Item> SniWatcher::menu() {
    std::vector<Item> items;
    const auto where = item();
    if (!where) return items;
    const auto path = menu_path(bus_, where->first, where->second);
    if (!path) return items;
    // Asks from the root (0) to full depth (-1), with an empty name list meaning every property.
    // The reply is a revision followed by the root node, whose third field holds its children.
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, where->first.c_str(), path->c_str(), "com.canonical.dbusmenu", "GetLayout",
        g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply) return items;
    GVariant* layout = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        Item it;
        GVariant* props = nullptr;
        // Nested children are skipped, so submenus are not listed.
        g_variant_get(child, "(i@a{sv}@av)", &it.id, &props, nullptr);
        const gchar* type = nullptr;
        const gchar* label = nullptr;
        // Items leave out properties at their default, so a missing "enabled" means enabled.
        gboolean enabled = TRUE;
        const bool separator =
            g_variant_lookup(props, "type", "&s", &type) && g_strcmp0(type, "separator") == 0;
        if (g_variant_lookup(props, "label", "&s", &label)) it.label = label;
        if (g_variant_lookup(props, "enabled", "b", &enabled)) it.enabled = enabled;
        if (!separator) items.push_back(it);
        g_variant_unref(props);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return items;
}

// Reads the menu afresh for current ids and clicks the first match, enabled or not. True means the
// program answered the event, not that its action has finished.
bool SniWatcher::click(const std::string& label) {
    const auto where = item();
    if (!where) return false;
    const auto path = menu_path(bus_, where->first, where->second);
    if (!path) return false;
    for (const auto& it : menu()) {
        if (it.label != label) continue;
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, where->first.c_str(), path->c_str(), "com.canonical.dbusmenu", "Event",
            g_variant_new("(isvu)", it.id, "clicked", g_variant_new_int32(0), 0u), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply) g_variant_unref(reply);
        return reply != nullptr;
    }
    return false;
}

}  // namespace zilt::test

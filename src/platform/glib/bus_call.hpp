#pragma once
#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <string>

#include "platform/glib/owned.hpp"

namespace zilt::glib {

// A D-Bus method's answer.
struct Reply {
    Variant value;      // null on failure
    std::string error;  // why, when there is no value
    explicit operator bool() const { return static_cast<bool>(value); }
};

// Where a call goes; call() and call_async() below are the one way this
// program calls a D-Bus method.
struct Method {
    const char* name;  // the bus name called
    const char* path;
    const char* iface;
    const char* method;
};

// Waits for the answer, at most `limit`: for a worker thread, or for the bus
// daemon's own quick answers. `args` (floating or null) is consumed; `type`
// may be null. A null `bus` is a failure.
Reply call(GDBusConnection* bus, const Method& to, GVariant* args, const GVariantType* type,
           std::chrono::milliseconds limit, GDBusCallFlags flags = G_DBUS_CALL_FLAGS_NONE);

// Returns at once; `done` runs later on the calling thread's default main
// context, and never once `cancel` is cancelled. Without `done` the answer is
// dropped.
void call_async(GDBusConnection* bus, const Method& to, GVariant* args, const GVariantType* type,
                std::chrono::milliseconds limit, GCancellable* cancel = nullptr,
                std::function<void(Reply)> done = {},
                GDBusCallFlags flags = G_DBUS_CALL_FLAGS_NONE);

// The bus daemon's own methods.
inline constexpr Method bus_daemon(const char* method) {
    return {"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method};
}

// Whether `name` has an owner on `bus`; false when the daemon does not say.
bool name_has_owner(GDBusConnection* bus, const char* name, std::chrono::milliseconds limit);

}  // namespace zilt::glib

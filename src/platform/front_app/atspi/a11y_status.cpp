#include "platform/front_app/atspi/a11y_status.hpp"

#include <gio/gio.h>

namespace zilt::atspi {
namespace {

constexpr const char* kBusName = "org.a11y.Bus";
constexpr const char* kPath = "/org/a11y/bus";
constexpr const char* kInterface = "org.a11y.Status";
constexpr const char* kProperty = "IsEnabled";

GVariant* call(const char* method, GVariant* args, const GVariantType* reply_type, int limit_ms) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        if (error) g_error_free(error);
        if (args) g_variant_unref(g_variant_ref_sink(args));
        return nullptr;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kBusName, kPath, "org.freedesktop.DBus.Properties", method, args, reply_type,
        G_DBUS_CALL_FLAGS_NONE, limit_ms, nullptr, &error);
    if (error) g_error_free(error);
    g_object_unref(bus);
    return reply;
}

}  // namespace

std::optional<bool> A11yStatus::enabled() const {
    GVariant* reply = call("Get", g_variant_new("(ss)", kInterface, kProperty),
                           G_VARIANT_TYPE("(v)"), static_cast<int>(limit_.count()));
    if (!reply) return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::optional<bool> on;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) on = g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return on;
}

bool A11yStatus::set_enabled(bool on) const {
    GVariant* reply =
        call("Set", g_variant_new("(ssv)", kInterface, kProperty, g_variant_new_boolean(on)),
             nullptr, static_cast<int>(limit_.count()));
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
}

}  // namespace zilt::atspi

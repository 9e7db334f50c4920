#include "platform/front_app/atspi/a11y_status.hpp"

#include "platform/glib/bus_call.hpp"

namespace zilt::atspi {
namespace {

constexpr const char* kInterface = "org.a11y.Status";
constexpr const char* kProperty = "IsEnabled";
constexpr glib::Method kProperties(const char* method) {
    return {"org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", method};
}

glib::Reply call(const char* method, GVariant* args, const GVariantType* reply_type,
                 std::chrono::milliseconds limit) {
    glib::Object<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    return glib::call(bus.get(), kProperties(method), args, reply_type, limit);
}

}  // namespace

std::optional<bool> A11yStatus::enabled() const {
    const glib::Reply reply =
        call("Get", g_variant_new("(ss)", kInterface, kProperty), G_VARIANT_TYPE("(v)"), limit_);
    if (!reply) return std::nullopt;
    glib::Variant value;
    g_variant_get(reply.value.get(), "(v)", value.out());
    if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN)) return std::nullopt;
    return g_variant_get_boolean(value.get());
}

bool A11yStatus::set_enabled(bool on) const {
    return static_cast<bool>(
        call("Set", g_variant_new("(ssv)", kInterface, kProperty, g_variant_new_boolean(on)),
             nullptr, limit_));
}

}  // namespace zilt::atspi

#include "platform/glib/bus_call.hpp"

#include <memory>

#include "base/guard.hpp"

namespace zilt::glib {
namespace {

int limit_ms(std::chrono::milliseconds limit) { return static_cast<int>(limit.count()); }

Reply failed(const char* method, const std::string& why) {
    return {Variant(), std::string(method) + ": " + why};
}

}  // namespace

Reply call(GDBusConnection* bus, const Method& to, GVariant* args, const GVariantType* type,
           std::chrono::milliseconds limit, GDBusCallFlags flags) {
    if (!bus) {
        sink(args);
        return failed(to.method, "no bus");
    }
    Error error;
    Variant value(g_dbus_connection_call_sync(bus, to.name, to.path, to.iface, to.method, args,
                                              type, flags, limit_ms(limit), nullptr, error.out()));
    if (!value) return failed(to.method, text(error));
    return {std::move(value), {}};
}

void call_async(GDBusConnection* bus, const Method& to, GVariant* args, const GVariantType* type,
                std::chrono::milliseconds limit, GCancellable* cancel,
                std::function<void(Reply)> done, GDBusCallFlags flags) {
    if (!bus) {
        sink(args);
        return;
    }
    if (!done) {
        g_dbus_connection_call(bus, to.name, to.path, to.iface, to.method, args, type, flags,
                               limit_ms(limit), cancel, nullptr, nullptr);
        return;
    }
    struct Pending {
        std::function<void(Reply)> done;
        const char* method;
    };
    auto* pending = new Pending{std::move(done), to.method};
    g_dbus_connection_call(
        bus, to.name, to.path, to.iface, to.method, args, type, flags, limit_ms(limit), cancel,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Pending> p(static_cast<Pending*>(data));
            Error error;
            Variant value(
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
            // Cancelled: the owner of `done` may be gone.
            if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
            Reply reply{std::move(value), {}};
            if (!reply) reply.error = std::string(p->method) + ": " + text(error);
            guard_callback("D-Bus answer", [&] { p->done(std::move(reply)); });
        },
        pending);
}

bool name_has_owner(GDBusConnection* bus, const char* name, std::chrono::milliseconds limit) {
    const Reply reply = call(bus, bus_daemon("NameHasOwner"), g_variant_new("(s)", name),
                             G_VARIANT_TYPE("(b)"), limit);
    gboolean owned = FALSE;
    if (reply) g_variant_get(reply.value.get(), "(b)", &owned);
    return owned;
}

}  // namespace zilt::glib

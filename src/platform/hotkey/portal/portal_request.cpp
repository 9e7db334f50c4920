#include "platform/hotkey/portal/portal_request.hpp"

#include <memory>
#include <string_view>

#include "platform/glib/bus_call.hpp"
#include "platform/hotkey/portal/portal_names.hpp"

namespace zilt::portal {
namespace {

constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";

struct Pending {
    bool arrived = false;
    Answer answer;
};

void on_response(GDBusConnection*, const char*, const char*, const char*, const char*,
                 GVariant* params, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    if (pending->arrived || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return;
    pending->arrived = true;
    g_variant_get(params, "(u@a{sv})", &pending->answer.code, pending->answer.results.out());
}

// The arguments with the options dictionary appended.
GVariant* with_options(GVariant* args_without_options, GVariantBuilder* options) {
    const glib::Variant head = glib::sink(args_without_options);
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_TUPLE);
    GVariantIter iter;
    g_variant_iter_init(&iter, head.get());
    while (const glib::Variant child{g_variant_iter_next_value(&iter)})
        g_variant_builder_add_value(&args, child.get());
    g_variant_builder_add_value(&args, g_variant_builder_end(options));
    return g_variant_builder_end(&args);
}

}  // namespace

TextResult<Answer> request(glib::BusWorker& worker, GDBusConnection* bus, const char* method,
                           GVariant* args_without_options, const std::string& token,
                           GVariantBuilder* options, std::chrono::milliseconds limit) {
    const char* unique = g_dbus_connection_get_unique_name(bus);
    std::string path = request_path(unique ? unique : "", token);
    auto pending = std::make_unique<Pending>();
    // Subscribed before the call: the answer may come before the call's reply.
    auto subscribe = [&](const std::string& p) {
        return g_dbus_connection_signal_subscribe(bus, kPortalBus, kRequestInterface, "Response",
                                                  p.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                  on_response, pending.get(), nullptr);
    };
    guint subscription = subscribe(path);
    const glib::Reply reply =
        glib::call(bus, {kPortalBus, kPortalPath, kShortcutsInterface, method},
                   with_options(args_without_options, options), G_VARIANT_TYPE("(o)"), limit);
    if (!reply) {
        g_dbus_connection_signal_unsubscribe(bus, subscription);
        return TextResult<Answer>::failure(reply.error);
    }
    const char* handle = nullptr;
    g_variant_get(reply.value.get(), "(&o)", &handle);
    // Older portals choose the path themselves.
    if (path != handle && !pending->arrived) {
        g_dbus_connection_signal_unsubscribe(bus, subscription);
        path = handle;
        subscription = subscribe(path);
    }
    worker.turn_until([&] { return pending->arrived; }, glib::Clock::now() + limit);
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    if (!pending->arrived) {
        glib::call_async(bus, {kPortalBus, path.c_str(), kRequestInterface, "Close"}, nullptr,
                         nullptr, std::chrono::milliseconds(-1));
        return TextResult<Answer>::failure(std::string(method) +
                                           ": no answer from the portal within " +
                                           std::to_string(limit.count()) + " ms");
    }
    return std::move(pending->answer);
}

std::optional<std::string> path_or_text(GVariant* dict, const char* key) {
    if (!dict) return std::nullopt;
    const glib::Variant value(g_variant_lookup_value(dict, key, nullptr));
    if (!value) return std::nullopt;
    if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING) ||
        g_variant_is_of_type(value.get(), G_VARIANT_TYPE_OBJECT_PATH))
        return std::string(g_variant_get_string(value.get(), nullptr));
    return std::nullopt;
}

std::optional<std::string> bound_trigger(GVariant* results) {
    if (!results) return std::nullopt;
    const glib::Variant list(
        g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})")));
    if (!list) return std::nullopt;
    GVariantIter iter;
    g_variant_iter_init(&iter, list.get());
    const char* id = nullptr;
    GVariant* props = nullptr;
    std::optional<std::string> found;
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &props)) {
        const glib::Variant owned(props);
        if (found || std::string_view(id) != kShowShortcutId) continue;
        found = std::string();
        const char* trigger = nullptr;
        if (g_variant_lookup(props, "trigger_description", "&s", &trigger)) *found = trigger;
    }
    return found;
}

}  // namespace zilt::portal

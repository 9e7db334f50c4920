#include "desktop/show_action.hpp"

#include "app/launch_options.hpp"
#include "base/guard.hpp"

namespace zilt::desktop {

namespace {
constexpr const char* kShowAction = "show";

void on_activate(GSimpleAction*, GVariant* parameter, gpointer data) {
    auto* on_show = static_cast<std::function<void(const std::string&)>*>(data);
    guard_callback("show request", [on_show, parameter] {
        std::string token = parameter ? g_variant_get_string(parameter, nullptr) : "";
        if (!plausible_activation_token(token)) token.clear();
        (*on_show)(token);
    });
}
}  // namespace

void add_show_action(GApplication* app, std::function<void(const std::string& token)> on_show) {
    GSimpleAction* action = g_simple_action_new(kShowAction, G_VARIANT_TYPE_STRING);
    auto* handler = new std::function<void(const std::string&)>(std::move(on_show));
    g_signal_connect_data(
        action, "activate", G_CALLBACK(on_activate), handler,
        [](gpointer data, GClosure*) {
            delete static_cast<std::function<void(const std::string&)>*>(data);
        },
        GConnectFlags(0));
    g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
    g_object_unref(action);
}

void forward_show(GApplication* app, const std::string& token) {
    g_action_group_activate_action(G_ACTION_GROUP(app), kShowAction,
                                   g_variant_new_string(token.c_str()));
    if (GDBusConnection* bus = g_application_get_dbus_connection(app))
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

}  // namespace zilt::desktop

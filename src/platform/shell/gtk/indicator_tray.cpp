#include "platform/shell/gtk/indicator_tray.hpp"

#include <gdk/gdkx.h>
#include <libayatana-appindicator/app-indicator.h>

#include "base/guard.hpp"
#include "platform/glib/bus_call.hpp"

namespace zilt::gtk {

namespace {

// An indicator whose classic fallback icon behaves like a tray icon should:
// left click for the primary action, right click for the menu, a tooltip.
struct ZiltIndicator {
    AppIndicator parent;
};
struct ZiltIndicatorClass {
    AppIndicatorClass parent_class;
};

// Per-instance data lives in GObject data to keep the type trivial.
constexpr const char* kOwnerKey = "zilt-owner";
constexpr const char* kMenuKey = "zilt-menu";
constexpr const char* kIconKey = "zilt-icon-path";
constexpr const char* kTitleKey = "zilt-title";
constexpr const char* kStatusIconKey = "zilt-status-icon";
using PrimaryFn = void (*)(gpointer);
constexpr const char* kPrimaryKey = "zilt-primary";

void status_icon_activate(GtkStatusIcon*, gpointer indicator) {
    // The primary action guards itself (IndicatorTray::on_primary).
    auto fn = reinterpret_cast<PrimaryFn>(g_object_get_data(G_OBJECT(indicator), kPrimaryKey));
    if (fn) fn(g_object_get_data(G_OBJECT(indicator), kOwnerKey));
}

void status_icon_menu(GtkStatusIcon*, guint, guint, gpointer indicator) {
    auto* menu = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(indicator), kMenuKey));
    if (menu) gtk_menu_popup_at_pointer(GTK_MENU(menu), nullptr);
}

GtkStatusIcon* zilt_fallback(AppIndicator* indicator) {
    // A classic status icon lives in an X11 tray; GDK on Wayland has none to put it in.
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return nullptr;
    const char* path = static_cast<const char*>(g_object_get_data(G_OBJECT(indicator), kIconKey));
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkStatusIcon* icon = gtk_status_icon_new_from_file(path);
    const char* title = static_cast<const char*>(g_object_get_data(G_OBJECT(indicator), kTitleKey));
    gtk_status_icon_set_tooltip_text(icon, title);
    gtk_status_icon_set_title(icon, title);
    gtk_status_icon_set_name(icon, app_indicator_get_id(indicator));
    gtk_status_icon_set_visible(icon, TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_signal_connect(icon, "activate", G_CALLBACK(status_icon_activate), indicator);
    g_signal_connect(icon, "popup-menu", G_CALLBACK(status_icon_menu), indicator);
    g_object_set_data(G_OBJECT(indicator), kStatusIconKey, icon);
    return icon;
}

void zilt_unfallback(AppIndicator* indicator, GtkStatusIcon* icon) {
    g_object_set_data(G_OBJECT(indicator), kStatusIconKey, nullptr);
    if (!icon) return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_visible(icon, FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(icon);
}

void zilt_indicator_class_init(gpointer klass, gpointer) {
    auto* cls = static_cast<AppIndicatorClass*>(klass);
    cls->fallback = zilt_fallback;
    cls->unfallback = zilt_unfallback;
}

GType zilt_indicator_get_type() {
    static GType type = 0;
    if (!type) {
        const GTypeInfo info = {sizeof(ZiltIndicatorClass),
                                nullptr,
                                nullptr,
                                zilt_indicator_class_init,
                                nullptr,
                                nullptr,
                                sizeof(ZiltIndicator),
                                0,
                                nullptr,
                                nullptr};
        type = g_type_register_static(APP_INDICATOR_TYPE, "ZiltIndicator", &info, GTypeFlags(0));
    }
    return type;
}

constexpr const char* kItemIdKey = "zilt-item-id";
}  // namespace

IndicatorTray::IndicatorTray(std::string icon_path, std::string id, std::string title,
                             platform::MainThread& main_thread)
    : icon_path_(std::move(icon_path)),
      id_(std::move(id)),
      title_(std::move(title)),
      main_(main_thread) {}

IndicatorTray::~IndicatorTray() {
    if (indicator_) g_object_unref(indicator_);
}

void IndicatorTray::on_primary(gpointer self) {
    auto* me = static_cast<IndicatorTray*>(self);
    guard_callback("tray click handler", [me] {
        if (me->handlers_.on_click) me->handlers_.on_click();
    });
}

void IndicatorTray::on_item_activate(GtkMenuItem* item, gpointer self) {
    auto* me = static_cast<IndicatorTray*>(self);
    if (GTK_WIDGET(item) == me->primary_target_) return on_primary(self);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
    guard_callback("tray menu handler", [me, id] {
        if (id && me->handlers_.on_item) me->handlers_.on_item(id);
    });
}

TextStatus IndicatorTray::build(const std::vector<platform::MenuEntry>& entries,
                                platform::TrayHandlers handlers) {
    if (indicator_) return TextStatus::failure("the tray is already built");
    handlers_ = std::move(handlers);
    menu_ = gtk_menu_new();
    if (!menu_) return TextStatus::failure("cannot create the tray menu");
    g_object_ref_sink(menu_);
    for (const auto& entry : entries) {
        GtkWidget* widget = entry.kind == platform::MenuEntry::Kind::separator
                                ? gtk_separator_menu_item_new()
                                : gtk_menu_item_new_with_label(entry.text.c_str());
        if (!widget)
            return TextStatus::failure("cannot create the tray menu entry \"" + entry.id + "\"");
        if (entry.kind == platform::MenuEntry::Kind::item) {
            gtk_widget_set_sensitive(widget, entry.enabled);
            g_object_set_data_full(G_OBJECT(widget), kItemIdKey, g_strdup(entry.id.c_str()),
                                   g_free);
            g_signal_connect(widget, "activate", G_CALLBACK(on_item_activate), this);
            items_[entry.id] = widget;
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
        gtk_widget_show(widget);
    }

    indicator_ =
        G_OBJECT(g_object_new(zilt_indicator_get_type(), "id", id_.c_str(), "category",
                              "ApplicationStatus", "icon-name", icon_path_.c_str(), nullptr));
    if (!indicator_) return TextStatus::failure("cannot create the tray icon");
    g_object_set_data(indicator_, kOwnerKey, this);
    g_object_set_data(indicator_, kPrimaryKey,
                      reinterpret_cast<gpointer>(&IndicatorTray::on_primary));
    g_object_set_data(indicator_, kMenuKey, menu_);
    g_object_set_data_full(indicator_, kIconKey, g_strdup(icon_path_.c_str()), g_free);
    g_object_set_data_full(indicator_, kTitleKey, g_strdup(title_.c_str()), g_free);
    auto* indicator = APP_INDICATOR(indicator_);
    app_indicator_set_title(indicator, title_.c_str());
    app_indicator_set_menu(indicator, GTK_MENU(menu_));
    // The secondary activation needs a menu item as its target; this one is
    // never placed in the menu, so the menu keeps exactly its eight entries.
    primary_target_ = gtk_menu_item_new_with_label(title_.c_str());
    g_object_ref_sink(primary_target_);
    gtk_widget_show(primary_target_);
    g_signal_connect(primary_target_, "activate", G_CALLBACK(on_item_activate), this);
    app_indicator_set_secondary_activate_target(indicator, primary_target_);
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    return {};
}

void IndicatorTray::set_status_text(const std::string& text) {
    main_.post([this, text] {
        const auto it = items_.find("status");
        if (it != items_.end()) gtk_menu_item_set_label(GTK_MENU_ITEM(it->second), text.c_str());
    });
}

void IndicatorTray::set_update_item(const std::string& text, bool enabled) {
    main_.post([this, text, enabled] {
        const auto it = items_.find("update");
        if (it == items_.end()) return;
        gtk_menu_item_set_label(GTK_MENU_ITEM(it->second), text.c_str());
        gtk_widget_set_sensitive(it->second, enabled);
    });
}

bool status_notifier_watcher_present(GDBusConnection* session) {
    return glib::name_has_owner(session, "org.kde.StatusNotifierWatcher", std::chrono::seconds(1));
}

}  // namespace zilt::gtk

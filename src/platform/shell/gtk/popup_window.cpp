#include "platform/shell/gtk/popup_window.hpp"

#include <gdk/gdkx.h>
#include <gtk-layer-shell/gtk-layer-shell.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <cmath>

#include "base/guard.hpp"

namespace zilt::gtk {

namespace {
// Overlay layer, no anchors (the compositor centres it), the keyboard when shown.
void make_layer_surface(GtkWindow* window) {
    if (!gtk_layer_is_supported()) return;
    // The role is chosen when the surface is made: a window realized as a
    // toplevel (not yet shown) is made again.
    const bool realized = gtk_widget_get_realized(GTK_WIDGET(window));
    if (realized) gtk_widget_unrealize(GTK_WIDGET(window));
    gtk_layer_init_for_window(window);
    gtk_layer_set_namespace(window, "zilt-popup");
    gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_OVERLAY);
    gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_ON_DEMAND);
    if (realized) gtk_widget_realize(GTK_WIDGET(window));
}
}  // namespace

GtkPopupWindow::GtkPopupWindow(GtkWindow* window, bool pointer_known)
    : window_(window), pointer_known_(pointer_known) {
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window_))))
        make_layer_surface(window_);
#endif
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
}

gboolean GtkPopupWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* me = static_cast<GtkPopupWindow*>(self);
    guard_callback("window close handler", [me] {
        // The one window is never closed; before setup attaches its handler, hide it all the same.
        if (me->events_.close_requested)
            me->events_.close_requested();
        else
            me->hide();
    });
    return TRUE;
}

gboolean GtkPopupWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
    auto* me = static_cast<GtkPopupWindow*>(self);
    guard_callback("window focus handler", [me] {
        if (me->events_.focus_lost) me->events_.focus_lost();
    });
    return FALSE;
}

namespace {
// The window manager's _NET_ACTIVE_WINDOW (an X11 window under XWayland); GTK
// keeps no other way to ask, and deprecated this one only for GTK 4.
GdkWindow* active_window() {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    return gdk_screen_get_active_window(gdk_screen_get_default());
    G_GNUC_END_IGNORE_DEPRECATIONS
}
}  // namespace

GdkDevice* GtkPopupWindow::pointer() const {
    if (!pointer_known_) return nullptr;
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_)));
    return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

// The monitor under the pointer: the popup opens where the person is looking,
// not on the monitor the hidden window was last shown on. Where the pointer is
// unknown: the monitor of the focused window (an X11 one under XWayland).
GdkMonitor* GtkPopupWindow::monitor() const {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    if (GdkDevice* device = pointer()) {
        int x = 0, y = 0;
        gdk_device_get_position(device, nullptr, &x, &y);
        if (GdkMonitor* m = gdk_display_get_monitor_at_point(display, x, y)) return m;
    } else if (GdkWindow* active = active_window()) {
        GdkMonitor* m = gdk_display_get_monitor_at_window(display, active);
        g_object_unref(active);
        if (m) return m;
    }
    if (pointer_known_)
        if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_)))
            if (GdkMonitor* m = gdk_display_get_monitor_at_window(display, gdk)) return m;
    if (GdkMonitor* m = gdk_display_get_primary_monitor(display)) return m;
    return gdk_display_get_monitor(display, 0);
}

int GtkPopupWindow::scale() const {
    GdkMonitor* m = monitor();
    return m ? std::max(1, gdk_monitor_get_scale_factor(m))
             : std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
}

std::optional<platform::PixelSize> GtkPopupWindow::outer_size() {
    int w = 0, h = 0;
    gtk_window_get_size(window_, &w, &h);
    if (w <= 0 || h <= 0) return std::nullopt;
    const double s = scale();
    return platform::PixelSize{w * s, h * s};
}

std::optional<platform::PixelPoint> GtkPopupWindow::pointer_position() {
    GdkDevice* device = pointer();
    if (!device) return std::nullopt;
    int x = 0, y = 0;
    gdk_device_get_position(device, nullptr, &x, &y);
    const double s = scale();
    return platform::PixelPoint{x * s, y * s};
}

std::optional<platform::MonitorArea> GtkPopupWindow::pointer_monitor() {
    GdkMonitor* m = monitor();
    if (!m) return std::nullopt;
    GdkRectangle r;
    gdk_monitor_get_geometry(m, &r);
    const double s = std::max(1, gdk_monitor_get_scale_factor(m));
    return platform::MonitorArea{r.x * s, r.y * s, r.width * s, r.height * s, s};
}

TextStatus GtkPopupWindow::move_to(int x, int y) {
    const double s = scale();
    gtk_window_move(window_, static_cast<int>(std::lround(x / s)),
                    static_cast<int>(std::lround(y / s)));
    return {};
}

TextStatus GtkPopupWindow::center() {
    GdkMonitor* m = monitor();
    if (!m) return TextStatus::failure("no monitor");
    GdkRectangle r;
    gdk_monitor_get_geometry(m, &r);
    int w = 0, h = 0;
    gtk_window_get_size(window_, &w, &h);
    gtk_window_move(window_, r.x + (r.width - w) / 2, r.y + (r.height - h) / 2);
    return {};
}

TextStatus GtkPopupWindow::show() {
    gtk_widget_show(GTK_WIDGET(window_));
    // Hints a window manager may drop while the window is unmapped.
    gtk_window_set_keep_above(window_, TRUE);
    gtk_window_stick(window_);
    if (!gtk_widget_get_visible(GTK_WIDGET(window_)))
        return TextStatus::failure("the popup window could not be shown");
    return {};
}

TextStatus GtkPopupWindow::focus() {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (!gdk) return TextStatus::failure("the popup window has no surface to focus");
    // A real server timestamp: focus-stealing prevention ignores requests
    // without one, and the hotkey's own event time is not at hand here.
    guint32 when = GDK_IS_X11_WINDOW(gdk) ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME;
    gtk_window_present_with_time(window_, when);
    return {};
}

void GtkPopupWindow::use_activation_token(const std::string& token) {
    if (token.empty()) return;
#ifdef GDK_WINDOWING_WAYLAND
    // GDK's Wayland focus spends the display's token, not the window's.
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    if (GDK_IS_WAYLAND_DISPLAY(display)) {
        gdk_wayland_display_set_startup_notification_id(display, token.c_str());
        return;
    }
#endif
    gtk_window_set_startup_id(window_, token.c_str());
}

void GtkPopupWindow::hide() { gtk_widget_hide(GTK_WIDGET(window_)); }

bool GtkPopupWindow::is_visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)); }

}  // namespace zilt::gtk

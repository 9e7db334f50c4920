#include "platform/gtk/popup_window.hpp"

#include <gdk/gdkx.h>

#include <cmath>

#include "base/guard.hpp"

namespace zilt::gtk {

GtkPopupWindow::GtkPopupWindow(GtkWindow* window) : window_(window) {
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

GdkDevice* GtkPopupWindow::pointer() const {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_)));
    return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

// The monitor under the pointer: the popup opens where the person is looking,
// not on the monitor the hidden window was last shown on.
GdkMonitor* GtkPopupWindow::monitor() const {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    if (GdkDevice* device = pointer()) {
        int x = 0, y = 0;
        gdk_device_get_position(device, nullptr, &x, &y);
        if (GdkMonitor* m = gdk_display_get_monitor_at_point(display, x, y)) return m;
    }
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_)))
        if (GdkMonitor* m = gdk_display_get_monitor_at_window(display, gdk)) return m;
    return gdk_display_get_primary_monitor(display);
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

void GtkPopupWindow::hide() { gtk_widget_hide(GTK_WIDGET(window_)); }

bool GtkPopupWindow::is_visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)); }

}  // namespace zilt::gtk

// The floor the desktop app is measured against: one GTK window with one web
// view showing a one-line page, and a Ctrl+Alt+F grab that shows the window.
//   desktop_baseline           shown at start
//   desktop_baseline --hidden  realized and loaded, but unmapped until the key
// It shares only what any such window needs with zilt-desktop: the same size,
// the transparent paint (so a first paint is the page's own pixels, not a theme
// background), software rendering and JavaScript without the JIT, the two web
// engine settings the app makes for memory's sake.
#include <gtk/gtk.h>
#include <keybinder.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace {

constexpr const char* kPage =
    "<!doctype html><html style=\"background:transparent\"><body style=\"color:#fff;font:16px "
    "sans-serif\">"
    "<p>Baseline window</p></body></html>";

void show(const char*, void* window) { gtk_widget_show(GTK_WIDGET(window)); }

gboolean keep_hidden(GtkWidget* window, GdkEvent*, gpointer) {
    gtk_widget_hide(window);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    const bool hidden = argc > 1 && std::strcmp(argv[1], "--hidden") == 0;
    g_setenv("JSC_useJIT", "false", FALSE);
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(&argc, &argv)) return 1;

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Desktop baseline");
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
        gtk_widget_set_visual(window, rgba);
    gtk_widget_set_app_paintable(window, TRUE);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), 408, 566);
    g_signal_connect(window, "delete-event", G_CALLBACK(keep_hidden), nullptr);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GtkWidget* view = webkit_web_view_new_with_settings(settings);
    g_object_unref(settings);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show(view);
    gtk_widget_realize(window);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");

    keybinder_init();
    if (!keybinder_bind("<Ctrl><Alt>F", show, window))
        g_printerr("baseline: cannot grab Ctrl+Alt+F\n");
    if (!hidden) gtk_widget_show(window);
    gtk_main();
    return 0;
}

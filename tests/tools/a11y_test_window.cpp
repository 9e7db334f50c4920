// A GTK 3 window on the accessibility bus that can be told to stop answering:
//   a11y_test_window PROCESS-NAME TITLE
// It calls itself PROCESS-NAME (process name and WM_CLASS), shows TITLE, prints
// "ready" with its X window id once mapped, and on SIGUSR1 blocks its main
// loop for 30 s: the bus's questions then go unanswered, as with a hung app.
// X11 unless GDK_BACKEND says otherwise (a Wayland-native window in front).
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>

namespace {

gboolean hang(gpointer) {
    std::fprintf(stdout, "hanging\n");
    std::fflush(stdout);
    sleep(30);
    return G_SOURCE_CONTINUE;
}

void mapped(GtkWidget* window, GdkEvent*, gpointer) {
    GdkWindow* gdk = gtk_widget_get_window(window);
    std::fprintf(stdout, "ready 0x%lx\n", GDK_IS_X11_WINDOW(gdk) ? GDK_WINDOW_XID(gdk) : 0UL);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: a11y_test_window PROCESS-NAME TITLE\n");
        return 2;
    }
    prctl(PR_SET_NAME, argv[1], 0, 0, 0);
    g_set_prgname(argv[1]);
    if (!g_getenv("GDK_BACKEND")) gdk_set_allowed_backends("x11");
    gtk_init(nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), argv[2]);
    gtk_window_set_default_size(GTK_WINDOW(window), 320, 200);
    gtk_container_add(GTK_CONTAINER(window), gtk_label_new(argv[2]));
    g_signal_connect(window, "map-event", G_CALLBACK(mapped), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_unix_signal_add(SIGUSR1, hang, nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}

// Owns the X clipboard from a process of its own, as another program would:
//   zilt-clip-owner TEXT [--concealed]
// offers TEXT as text (and, with --concealed, the password managers' hint
// "x-kde-passwordManagerHint" = "secret"), prints "owned" once it holds the
// clipboard, and ends when another program takes it (or after 60 s). On
// leaving it prints how often each target was asked for ("hint N", "text N"),
// so a test can tell "looked and refused" from "never looked".
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>

namespace {

enum Info : guint { kText = 1, kHint = 2 };

struct Served {
    const char* text;
    int text_asks = 0;
    int hint_asks = 0;
};

void provide(GtkClipboard*, GtkSelectionData* data, guint info, gpointer user) {
    auto* served = static_cast<Served*>(user);
    if (info == kHint) {
        ++served->hint_asks;
        static const char secret[] = "secret";
        gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                               reinterpret_cast<const guchar*>(secret), sizeof secret - 1);
        return;
    }
    ++served->text_asks;
    gtk_selection_data_set_text(data, served->text, -1);
}

void lost(GtkClipboard*, gpointer) { gtk_main_quit(); }

gboolean give_up(gpointer) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    const bool concealed = argc == 3 && std::strcmp(argv[2], "--concealed") == 0;
    if (argc != 2 && !concealed) {
        std::fprintf(stderr, "usage: %s TEXT [--concealed]\n", argv[0]);
        return 2;
    }
    // The accessibility bridge can hold the main loop for seconds while its
    // bus starts; a clipboard owner needs none of it.
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fputs("cannot open the display\n", stderr);
        return 1;
    }
    Served served{argv[1]};
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, kText);
    if (concealed)
        gtk_target_list_add(list, gdk_atom_intern_static_string("x-kde-passwordManagerHint"), 0,
                            kHint);
    gint n = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &n);
    gtk_target_list_unref(list);
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    const gboolean taken = gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(n),
                                                       provide, lost, &served);
    gtk_target_table_free(targets, n);
    if (!taken) {
        std::fputs("could not take the clipboard\n", stderr);
        return 1;
    }
    std::puts("owned");
    std::fflush(stdout);
    g_timeout_add_seconds(60, give_up, nullptr);
    gtk_main();
    std::printf("hint %d\ntext %d\n", served.hint_asks, served.text_asks);
    return 0;
}

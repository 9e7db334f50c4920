// One page in one WebKitGTK web view, as the desktop app's popup runs it (the
// same engine settings come from the environment): loads the script file given
// as the only argument and, once the script has set the page's title, prints
// the text the script left in `window.pageResult` (titles are cut at 1,000
// characters), or the title where it left none; fails after 60 s. Used by the UI tests
// (ui/test/browser/webkitPage.ts) and bench/webview_script_bench.ts.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

bool failed = false;
bool asked = false;

void on_result(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value) {
        char* text = jsc_value_to_string(value);
        std::printf("%s\n", text);
        std::fflush(stdout);
        g_free(text);
        g_object_unref(value);
    } else {
        std::fprintf(stderr, "webview_script_host: %s\n", error ? error->message : "no result");
        failed = true;
        if (error) g_error_free(error);
    }
    gtk_main_quit();
}

void on_title(GObject* view, GParamSpec*, gpointer) {
    const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(view));
    if (!title || !*title || asked) return;
    asked = true;
    const char* script =
        "typeof window.pageResult === 'string' ? window.pageResult : document.title";
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script, -1, nullptr, nullptr,
                                        nullptr, on_result, nullptr);
}

gboolean give_up(gpointer) {
    std::fprintf(stderr, "webview_script_host: the page set no title within 60 s\n");
    failed = true;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: webview_script_host SCRIPT.js\n");
        return 2;
    }
    gchar* absolute = g_canonicalize_filename(argv[1], nullptr);
    gchar* script = g_filename_to_uri(absolute, nullptr, nullptr);
    g_free(absolute);
    if (!script || !g_file_test(argv[1], G_FILE_TEST_IS_REGULAR)) {
        std::fprintf(stderr, "webview_script_host: no file %s\n", argv[1]);
        return 2;
    }
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(&argc, &argv)) return 1;
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GtkWidget* view = webkit_web_view_new_with_settings(settings);
    g_object_unref(settings);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 408, 566);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    g_signal_connect(view, "notify::title", G_CALLBACK(on_title), nullptr);
    const std::string html = std::string("<!doctype html><html><body><script src=\"") + script +
                             "\"></script></body></html>";
    g_free(script);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html.c_str(), "file:///");
    const guint timeout = g_timeout_add_seconds(60, give_up, nullptr);
    gtk_main();
    if (failed) return 1;
    g_source_remove(timeout);
    return 0;
}

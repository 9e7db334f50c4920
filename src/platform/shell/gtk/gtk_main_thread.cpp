#include "platform/shell/gtk/gtk_main_thread.hpp"

#include <glib.h>

#include "base/guard.hpp"

namespace zilt::gtk {

namespace {
gboolean run_once(gpointer data) {
    guard_callback("main-thread task", *static_cast<std::function<void()>*>(data));
    return G_SOURCE_REMOVE;
}

void destroy(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

void GtkMainThread::post(std::function<void()> fn) {
    // An idle source rather than g_main_context_invoke: the latter runs at once
    // when called on the main thread, which would overtake earlier posts.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(fn)),
                    destroy);
}

}  // namespace zilt::gtk

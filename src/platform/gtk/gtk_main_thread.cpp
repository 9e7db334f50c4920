#include "platform/gtk/gtk_main_thread.hpp"

#include <glib.h>

#include <cstdio>
#include <exception>

namespace zilt::gtk {

namespace {
gboolean run_once(gpointer data) {
    auto* fn = static_cast<std::function<void()>*>(data);
    try {
        (*fn)();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[zilt] main-thread task failed: %s\n", e.what());
    } catch (...) {
        std::fputs("[zilt] main-thread task failed\n", stderr);
    }
    return G_SOURCE_REMOVE;
}

void destroy(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

void GtkMainThread::post(std::function<void()> fn) {
    // An idle source rather than g_main_context_invoke: the latter runs at once
    // when called on the main thread, which would overtake earlier posts.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(fn)), destroy);
}

}  // namespace zilt::gtk

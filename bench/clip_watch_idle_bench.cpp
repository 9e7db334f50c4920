// CPU the clipboard watcher costs while the clipboard does not change: the
// real GTK clipboard on the X display, another program (xclip) holding a
// text, the main loop turning for SECONDS. Modes: "off" (sync off, no
// watcher), "on" (the watcher as shipped: woken by X11 owner changes), "poll"
// (the watcher forced to look every 700 ms, as where owner changes are not
// announced). Prints the process's user + system CPU time.
//   build/clip_watch_idle_bench off|on|poll [SECONDS]
#include <gtk/gtk.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/task_runtime.hpp"
#include "clipboard/clip_watcher.hpp"
#include "platform/clipboard/gtk/clipboard_gtk.hpp"
#include "platform/shell/gtk/gtk_main_thread.hpp"

namespace {

// The real clipboard, except that it never announces changes.
class Unannounced : public zilt::platform::Clipboard {
  public:
    explicit Unannounced(zilt::platform::Clipboard& c) : c_(c) {}
    zilt::TextResult<std::optional<std::string>> read_text() override { return c_.read_text(); }
    zilt::TextStatus write_text(const std::string& t, bool concealed) override {
        return c_.write_text(t, concealed);
    }
    zilt::TextResult<std::optional<zilt::RgbaImage>> read_image() override {
        return c_.read_image();
    }
    zilt::TextStatus write_image(const zilt::RgbaImage& i) override { return c_.write_image(i); }
    zilt::TextStatus clear() override { return c_.clear(); }
    zilt::TextResult<bool> read_concealed() override { return c_.read_concealed(); }
    bool on_change(std::function<void()>) override { return false; }

  private:
    zilt::platform::Clipboard& c_;
};

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
           u.ru_stime.tv_usec / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
    if (mode != "off" && mode != "on" && mode != "poll") {
        std::fprintf(stderr, "usage: clip_watch_idle_bench off|on|poll [SECONDS]\n");
        return 2;
    }
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    if (std::system(
            "printf 'held by another program' | xclip -selection clipboard -i >/dev/null 2>&1") !=
        0)
        return 1;

    zilt::gtk::GtkMainThread main_thread;
    zilt::gtk::ClipboardGtk real(main_thread);
    Unannounced polled(real);
    zilt::TaskRuntime tasks{2};
    int captures = 0;
    zilt::clipboard::ClipWatcher watcher(
        {mode == "poll" ? static_cast<zilt::platform::Clipboard&>(polled) : real,
         [&](const nlohmann::json&) { ++captures; }, [](const std::string&) { return false; },
         tasks});
    if (mode != "off") watcher.start();

    // Let the first cycle report what is there, then measure the idle part only.
    const auto settle_until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < settle_until) g_main_context_iteration(nullptr, TRUE);
    const double cpu0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    const auto until = t0 + std::chrono::seconds(seconds);
    guint tick = g_timeout_add(
        100, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    const double cpu = cpu_seconds() - cpu0;
    watcher.stop();
    tasks.shutdown();
    std::printf("%-4s %3d s: cpu %.3f s (%.3f%%), captures before idling %d\n", mode.c_str(),
                seconds, cpu, 100.0 * cpu / seconds, captures);
    std::system("xclip -selection clipboard -i </dev/null >/dev/null 2>&1");
    return 0;
}

// The page's event emitter in the shell against the tray's "Lock": the page
// must hear zilt://lock while the popup is still up, so it can cancel a
// running request before the window goes.
#include <glib.h>
#include <gmock/gmock.h>

#include <thread>

#include "platform/shell/gtk/gtk_main_thread.hpp"
#include "platform/shell/gtk/web_view.hpp"
#include "support/fake/fake_platform.hpp"
#include "tray/tray_menu.hpp"

using namespace zilt;

namespace {

struct Log {
    std::vector<std::string> lines;
};

class RecordingPage : public gtk::PageEvents {
  public:
    explicit RecordingPage(Log& log) : log_(log) {}
    void deliver_event(const std::string& name, const nlohmann::json&) override {
        log_.lines.push_back(name);
    }

  private:
    Log& log_;
};

class RecordingWindow : public fake::FakeWindow {
  public:
    explicit RecordingWindow(Log& log) : log_(log) {}
    void hide() override {
        log_.lines.push_back("hide");
        fake::FakeWindow::hide();
    }

  private:
    Log& log_;
};

void run_pending_main_loop_work() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

}  // namespace

TEST(PageEvents, LockReachesThePageBeforeThePopupHides) {
    Log log;
    RecordingPage page(log);
    gtk::GtkMainThread main_thread;
    gtk::WebViewEventEmitter emitter(page, main_thread);
    fake::FakePlatform fakes;
    RecordingWindow window(log);
    const platform::Platform& f = fakes.platform;
    platform::Platform wired{f.secrets,    window,  f.tray,      f.hotkeys, f.clipboard,
                             f.login_item, emitter, main_thread, f.tools,   f.front_app};

    tray::on_item(wired, {}, "lock");
    run_pending_main_loop_work();
    EXPECT_EQ(log.lines, (std::vector<std::string>{"zilt://lock", "hide"}));
}

TEST(PageEvents, EventsFromOtherThreadsArriveOnTheMainLoopInOrder) {
    Log log;
    RecordingPage page(log);
    gtk::GtkMainThread main_thread;
    gtk::WebViewEventEmitter emitter(page, main_thread);
    std::thread([&] {
        emitter.emit("zilt://context", nullptr);
        emitter.emit("zilt://clip-capture", nullptr);
    }).join();
    EXPECT_TRUE(log.lines.empty()) << "delivered off the main thread";
    run_pending_main_loop_work();
    EXPECT_EQ(log.lines, (std::vector<std::string>{"zilt://context", "zilt://clip-capture"}));
}

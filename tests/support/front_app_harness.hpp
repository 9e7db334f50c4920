#pragma once
// What the front-app tests and the front-app benchmark share: programs that
// end with all they started, a display without a window manager (this code
// makes a window the active one), one hotkey press through the real press
// handling, and a page served on loopback.
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/task_runtime.hpp"
#include "context/hotkey_press.hpp"
#include "platform/front_app/front_app.hpp"
#include "support/fake/fake_shell.hpp"
#include "support/stub_http.hpp"
#include "testing/child_process.hpp"

namespace zilt::test {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using nlohmann::json;

// A program whose output the test ignores (browsers write much), unless it reads its standard
// output; killed with all it started.
class Program : public ChildProcess {
  public:
    explicit Program(const std::vector<std::string>& argv, bool capture_stdout = false)
        : ChildProcess(argv, {.stdout_path = capture_stdout ? "" : "/dev/null",
                              .stderr_path = "/dev/null",
                              .stop_signal = SIGKILL}) {}
};

// The display, as the window manager's part needs it: find a top-level window
// by its title and make it the active one with the keyboard focus.
class Display {
  public:
    // The server may refuse for a moment while it cleans up after a browser
    // that was just killed.
    Display() {
        for (int attempt = 0; attempt < 50; ++attempt) {
            conn_ = xcb_connect(nullptr, nullptr);
            if (!xcb_connection_has_error(conn_)) break;
            xcb_disconnect(conn_);
            std::this_thread::sleep_for(100ms);
        }
        if (!xcb_connection_has_error(conn_))
            root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
    }
    ~Display() { xcb_disconnect(conn_); }
    bool ok() const { return root_ != XCB_NONE; }

    xcb_window_t window_titled(const std::string& part) {
        auto* tree = xcb_query_tree_reply(conn_, xcb_query_tree(conn_, root_), nullptr);
        if (!tree) return XCB_NONE;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        xcb_window_t found = XCB_NONE;
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i)
            if (title(children[i]).find(part) != std::string::npos) found = children[i];
        std::free(tree);
        return found;
    }

    void activate(xcb_window_t w) {
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, root_, atom("_NET_ACTIVE_WINDOW"),
                            XCB_ATOM_WINDOW, 32, 1, &w);
        xcb_set_input_focus(conn_, XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME);
        std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    }

  private:
    std::string title(xcb_window_t w) {
        auto* r = xcb_get_property_reply(
            conn_,
            xcb_get_property(conn_, 0, w, atom("_NET_WM_NAME"), XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
            nullptr);
        std::string t;
        if (r)
            t.assign(static_cast<const char*>(xcb_get_property_value(r)),
                     static_cast<std::size_t>(xcb_get_property_value_length(r)));
        std::free(r);
        return t;
    }
    xcb_atom_t atom(const char* name) {
        auto* r = xcb_intern_atom_reply(
            conn_, xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(r);
        return a;
    }

    xcb_connection_t* conn_ = nullptr;
    xcb_window_t root_ = XCB_NONE;
};

// One hotkey press through the real press handling: the context events it
// brought, and how long the first took.
struct Press {
    std::vector<json> contexts;
    std::chrono::milliseconds took{};
};

inline Press press(platform::FrontApp& front, std::chrono::milliseconds wait_after = 0ms) {
    fake::FakeEventEmitter events;
    std::mutex mutex;
    std::condition_variable arrived;
    Press p;
    Steady::time_point first{};
    events.set_sink([&](const std::string& name, const json& payload) {
        if (name != "zilt://context") return;
        std::lock_guard lock(mutex);
        if (p.contexts.empty()) first = Steady::now();
        p.contexts.push_back(payload);
        arrived.notify_all();
    });
    TaskRuntime tasks(2);
    const auto start = Steady::now();
    on_hotkey_press(front, events, tasks);
    {
        std::unique_lock lock(mutex);
        arrived.wait_for(lock, 10s, [&] { return !p.contexts.empty(); });
    }
    std::this_thread::sleep_for(wait_after);
    tasks.shutdown();
    std::lock_guard lock(mutex);
    if (!p.contexts.empty())
        p.took = std::chrono::duration_cast<std::chrono::milliseconds>(first - start);
    return p;
}

// Presses until the context is `expected` (a browser exposes its page a
// moment after its window appears, and names a new tab after it loaded), at
// most `limit`; the last context.
inline json press_until(platform::FrontApp& front, const json& expected,
                        std::chrono::seconds limit) {
    const auto deadline = Steady::now() + limit;
    json last;
    while (Steady::now() < deadline) {
        const Press p = press(front);
        if (!p.contexts.empty()) last = p.contexts.front();
        if (last == expected) break;
        std::this_thread::sleep_for(500ms);
    }
    return last;
}

inline xcb_window_t wait_for_window(Display& display, const std::string& title,
                                    std::chrono::seconds limit) {
    const auto deadline = Steady::now() + limit;
    while (Steady::now() < deadline) {
        if (const auto w = display.window_titled(title)) return w;
        std::this_thread::sleep_for(200ms);
    }
    return XCB_NONE;
}

inline std::string page(const std::string& title) {
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title +
           "</title></head><body><h1>" + title + "</h1><input name=\"user\"></body></html>";
}

class PageServer {
  public:
    explicit PageServer(const std::string& title) {
        server.fallback({200, page(title), 0ms, "", "text/html; charset=utf-8"});
    }
    std::string url() const { return server.url() + "/login?next=%2Fhome"; }
    std::string host() const { return server.url().substr(std::strlen("http://")); }
    StubHttp server;
};

inline std::string scratch_dir(const std::string& name) {
    auto dir = std::filesystem::temp_directory_path() /
               ("zilt-atspi-" + name + "-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

inline bool have(const char* path) { return access(path, X_OK) == 0; }

// A fresh Firefox profile in `name`'s scratch folder that opens no welcome,
// telemetry or default-browser pages over the one under test; its folder.
inline std::string firefox_profile(const std::string& name) {
    const std::string profile = scratch_dir(name);
    std::ofstream(profile + "/user.js")
        << "user_pref(\"browser.aboutwelcome.enabled\", false);\n"
           "user_pref(\"browser.startup.homepage_override.mstone\", \"ignore\");\n"
           "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
           "user_pref(\"toolkit.telemetry.reportingpolicy.firstRun\", false);\n"
           "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
           "user_pref(\"app.update.enabled\", false);\n";
    return profile;
}

}  // namespace zilt::test

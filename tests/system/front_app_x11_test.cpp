// The X11 front application: windows made here with the properties a real
// client sets, made active the way a window manager would announce it.
#include <gtest/gtest.h>

#include "testing/skip_or_fail.hpp"

#if __has_include(<gtk/gtk.h>)
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "base/utf8_text.hpp"
#include "context/hotkey_press.hpp"
#include "platform/front_app/x11/front_app_x11.hpp"
#include "support/fake/fake_shell.hpp"

using namespace zilt;
using namespace std::chrono_literals;
using platform::FrontContext;

namespace {

// A bare X client: makes windows and plays the window manager's part of
// setting _NET_ACTIVE_WINDOW on the root.
class XClient {
  public:
    // A null display name makes xcb read DISPLAY. xcb_connect returns a connection object even
    // when it fails, so the error has to be asked for. On failure root_ stays XCB_NONE, which is
    // what ok() tests.
    XClient() : conn_(xcb_connect(nullptr, nullptr)) {
        if (!xcb_connection_has_error(conn_))
            root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
    }
    ~XClient() { xcb_disconnect(conn_); }
    bool ok() const { return root_ != XCB_NONE; }

    // A field left empty means the property is not set on the window at all, which is different
    // from setting it to an empty string.
    struct Props {
        std::optional<std::string> wm_class;  // "instance\0class\0"
        std::optional<std::string> net_wm_name;
        std::optional<std::string> wm_name;  // Latin-1
        std::optional<std::uint32_t> pid;
    };

    // This only flushes and does not wait for the server. Call activate() next, because its round
    // trip on the same connection also guarantees that the window and its properties exist before
    // another client reads them. The caller ends the window with destroy().
    xcb_window_t window(const Props& p) {
        const xcb_window_t w = xcb_generate_id(conn_);
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, w, root_, 0, 0, 100, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        if (p.wm_class) set(w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, *p.wm_class);
        if (p.net_wm_name) set(w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), *p.net_wm_name);
        if (p.wm_name) set(w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, *p.wm_name);
        if (p.pid) {
            xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_PID"),
                                XCB_ATOM_CARDINAL, 32, 1, &*p.pid);
            // The buffer is zeroed and gethostname gets one byte less than its size, so even a
            // cut-off name ends in a NUL. The host name goes with the pid because a pid only means
            // something on the machine the client runs on.
            char host[256] = {};
            gethostname(host, sizeof host - 1);
            set(w, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, host);
        }
        xcb_map_window(conn_, w);
        xcb_flush(conn_);
        return w;
    }

    // Only the root property changes; the window gets no input focus and is not raised. That is
    // enough for a reader of _NET_ACTIVE_WINDOW.
    void activate(xcb_window_t w) {
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, root_, atom("_NET_ACTIVE_WINDOW"),
                            XCB_ATOM_WINDOW, 32, 1, &w);
        sync();
    }
    void no_active_window() {
        xcb_delete_property(conn_, root_, atom("_NET_ACTIVE_WINDOW"));
        sync();
    }
    // _NET_ACTIVE_WINDOW is left alone, so the root may go on naming a window that no longer
    // exists until activate() or no_active_window() is called.
    void destroy(xcb_window_t w) {
        xcb_destroy_window(conn_, w);
        sync();
    }

  private:
    xcb_atom_t atom(const char* name) {
        // The 0 asks the server to create the atom if it is new, so this also works on a bare
        // display where no window manager has interned the names. The reply is malloc'ed by xcb
        // and may be null, which free accepts.
        auto* r = xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, std::strlen(name), name),
                                        nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(r);
        return a;
    }
    // Format 8 with an explicit length carries embedded NULs, which WM_CLASS needs:
    // "firefox\0firefox\0" is sent as all 16 bytes.
    void set(xcb_window_t w, xcb_atom_t name, xcb_atom_t type, const std::string& value) {
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, name, type, 8, value.size(),
                            value.data());
    }
    // A round trip, so the server has applied everything before another client looks.
    void sync() {
        // Any request with a reply would do. The server handles one connection's requests in
        // order, so this answer proves the earlier ones were carried out; its content is thrown
        // away.
        std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    }

    xcb_connection_t* conn_;
    xcb_window_t root_ = XCB_NONE;
};

// Lower-case hex without padding, the form the tests expect from pin(). The longest 32-bit id
// takes 11 bytes with "0x" and the NUL, so 16 are enough.
std::string hex_id(xcb_window_t w) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", w);
    return buf;
}

// Read from the kernel rather than written into the test, because comm is cut to 15 characters and
// would not match a longer binary name.
std::string own_process_name() {
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

}  // namespace

class FrontAppX11Test : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(x.ok()) << "no X display"; }
    // The property sits on the root window and so outlives the test's own windows; without this
    // the next test could start with a stale active window.
    void TearDown() override { x.no_active_window(); }
    XClient x;
    x11::FrontAppX11 app;
};

TEST_F(FrontAppX11Test, DescribesTheActiveWindow) {
    struct Case {
        const char* name;
        XClient::Props props;
        FrontContext context;
    };
    // WM_CLASS values are built with a length because a plain literal would stop at the first NUL:
    // "Navigator\0firefox\0" is 9 + 1 + 7 + 1 = 18 bytes. The first row also fixes precedence: the
    // class wins over pid 1, and _NET_WM_NAME over WM_NAME. In the second, the Latin-1 byte E9
    // must come out as UTF-8. Titles are expected for the browsers only.
    const Case cases[] = {
        {"browser: title without its name",
         {std::string("Navigator\0firefox\0", 18), "Example Domain \u2014 Mozilla Firefox",
          "ignored", 1},
         {"firefox", "Example Domain", {}}},
        {"browser with only a Latin-1 WM_NAME",
         {std::string("chromium\0Chromium\0", 18), {}, "Caf\xE9 - Chromium", {}},
         {"chromium", "Caf\u00E9", {}}},
        {"other application: its class, no title",
         {std::string("gnome-terminal-server\0Gnome-terminal\0", 37), "me@host: ~", {}, {}},
         {"gnome-terminal", "", {}}},
        {"no class: the process name of its pid",
         {{}, "Untitled", {}, static_cast<std::uint32_t>(getpid())},
         {text::lower(own_process_name()), "", {}}},
        {"nothing set", {}, {}},
    };
    for (const auto& c : cases) {
        const xcb_window_t w = x.window(c.props);
        x.activate(w);
        const auto pinned = app.pin();
        ASSERT_EQ(pinned, hex_id(w)) << c.name;
        const FrontContext got = app.describe(pinned);
        EXPECT_EQ(got, c.context) << c.name;
        EXPECT_EQ(got.to_json()["url"], nullptr);
        x.destroy(w);
    }
}

TEST_F(FrontAppX11Test, MissingOrVanishedWindowsGiveTheEmptyContext) {
    x.no_active_window();
    EXPECT_EQ(app.pin(), std::nullopt);
    EXPECT_EQ(app.describe(std::nullopt), FrontContext{});

    const xcb_window_t w = x.window({std::string("firefox\0firefox\0", 16), "Gone", {}, {}});
    x.activate(w);
    const auto pinned = app.pin();
    ASSERT_TRUE(pinned);
    x.destroy(w);  // closed between the key press and the description
    EXPECT_EQ(app.describe(pinned), FrontContext{});

    // Each id is malformed in its own way: empty, no digits, digits that are not hex, no prefix,
    // the null window, and 33 bits, which would turn into 0xffffffff if it were cut to a 32-bit
    // window id.
    for (const char* bad : {"", "0x", "0xzz", "12", "0x0", "0x1ffffffff"})
        EXPECT_EQ(app.describe(std::string(bad)), FrontContext{}) << bad;
    EXPECT_EQ(x11::FrontAppX11(":9999").pin(), std::nullopt);  // no such display
}

TEST_F(FrontAppX11Test, AHotkeyPressAnnouncesThenDescribesTheActiveWindow) {
    const xcb_window_t w = x.window(
        {std::string("google-chrome\0Google-chrome\0", 28), "Inbox - Google Chrome", {}, {}});
    x.activate(w);
    fake::FakeEventEmitter events;
    // Declared after events, so it is destroyed first, while the emitter is still there.
    TaskRuntime tasks(1);
    on_hotkey_press(app, events, tasks);
    // The second event may come after on_hotkey_press has returned, so the test polls for it. If
    // it never comes, the loop ends after 10 s and the size check below fails before anything is
    // indexed.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (events.emitted().size() < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    const auto emitted = events.emitted();
    ASSERT_EQ(emitted.size(), 2u);
    EXPECT_EQ(emitted[0].first, "zilt://hotkey");
    EXPECT_EQ(emitted[1].first, "zilt://context");
    // The whole dump is compared, so key order and spacing count too. The class "Google-chrome" is
    // expected as "google chrome", and the title loses its " - Google Chrome" ending.
    EXPECT_EQ(emitted[1].second.dump(),
              R"({"process":"google chrome","title":"Inbox","url":null})");
    x.destroy(w);
}

namespace {

// Stands between one X client and the real display as display :N, and can
// stop passing the server's answers on: an X server that hangs.
class FreezingDisplay {
  public:
    // Only a local display of the form ":N" can be relayed; otherwise ok() stays false. The screen
    // part is dropped, so ":99.0" leads to /tmp/.X11-unix/X99.
    FreezingDisplay() {
        const char* real = std::getenv("DISPLAY");
        if (!real || real[0] != ':') return;
        upstream_ = std::string("/tmp/.X11-unix/X") +
                    std::string(real + 1).substr(0, std::string(real + 1).find('.'));
        for (int n = 240; n < 300 && listen_fd_ < 0; ++n) {
            const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
            if (access(path.c_str(), F_OK) == 0 ||
                access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) == 0)
                continue;
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                ::listen(fd, 4) == 0) {
                listen_fd_ = fd;
                path_ = path;
                display = ":" + std::to_string(n);
            } else {
                ::close(fd);
            }
        }
        // Started last, once the listening socket and the upstream path are set, since serve()
        // reads both without a lock.
        if (listen_fd_ >= 0) thread_ = std::thread([this] { serve(); });
    }
    // The thread must be joined before its listening socket is closed; it notices stop_ within
    // about one 50 ms poll. The socket file is removed by hand because closing does not delete it,
    // and a leftover would make this number look taken.
    ~FreezingDisplay() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listen_fd_ >= 0) ::close(listen_fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    bool ok() const { return listen_fd_ >= 0; }
    // Called from the test's thread while serve() runs, hence the atomic flag. Requests still
    // reach the real server; only the answers stop.
    void freeze() { frozen_ = true; }

    std::string display;

  private:
    void serve() {
        int client = -1, server = -1;
        while (!stop_) {
            // poll ignores negative descriptors and reports no events for them, so client and
            // server can stay -1 until somebody connects. The array is rebuilt on each pass to
            // pick up new values.
            pollfd fds[3] = {{listen_fd_, POLLIN, 0}, {client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(fds, 3, 50) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                client = ::accept(listen_fd_, nullptr, nullptr);
                server = ::socket(AF_UNIX, SOCK_STREAM, 0);
                sockaddr_un addr{};
                addr.sun_family = AF_UNIX;
                std::strncpy(addr.sun_path, upstream_.c_str(), sizeof addr.sun_path - 1);
                ::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            }
            char buf[4096];
            if (fds[1].revents & POLLIN) {
                const auto n = ::read(client, buf, sizeof buf);
                if (n > 0) (void)!::write(server, buf, static_cast<std::size_t>(n));
            }
            if (fds[2].revents & POLLIN) {
                const auto n = ::read(server, buf, sizeof buf);
                // While frozen, answers are still read and then dropped. The client sees an open
                // connection that says nothing, not a closed one, which it could detect at once.
                if (n > 0 && !frozen_) (void)!::write(client, buf, static_cast<std::size_t>(n));
            }
        }
        if (client >= 0) ::close(client);
        if (server >= 0) ::close(server);
    }

    std::string upstream_;
    std::string path_;
    int listen_fd_ = -1;
    std::atomic<bool> frozen_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

// Pinning runs inside the hotkey handler on the main thread: an X server that
// stops answering may cost the press its context, never the program.
TEST_F(FrontAppX11Test, PinningGivesUpWhenTheServerStopsAnswering) {
    FreezingDisplay frozen;
    if (!frozen.ok()) ZILT_SKIP_OR_FAIL("cannot stand in for the display here");
    const xcb_window_t w = x.window({std::string("firefox\0firefox\0", 16), "Bank", {}, {}});
    x.activate(w);
    auto app_behind = std::make_shared<x11::FrontAppX11>(frozen.display, 300ms);
    EXPECT_EQ(app_behind->pin(), hex_id(w)) << "answers pass while the server answers";

    frozen.freeze();
    auto pinned = std::make_shared<std::promise<std::optional<std::string>>>();
    auto result = pinned->get_future();
    // Detached, with the pinner and the promise held by shared pointers: if pin() never returns,
    // the test can still fail and leave while the thread keeps what it uses. Joining, or a
    // std::async future, would hang the test along with it.
    std::thread([app_behind, pinned] { pinned->set_value(app_behind->pin()); }).detach();
    // Generous: this only tells a pin that gives up from one that waits forever.
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready)
        << "pin() still waits for the frozen server";
    EXPECT_EQ(result.get(), std::nullopt);
    x.destroy(w);
}

#else

// Keeps the suite present in a build without the GTK headers, so the gap shows up in the results.
TEST(FrontAppX11Test, NeedsTheGtkShell) {
    ZILT_SKIP_OR_FAIL("built without the GTK shell library");
}

#endif

// The real zilt-desktop under Xvfb with the real Secret Service: driven and
// observed from outside as a person's desktop would (xdotool, xprop, xwininfo).
#include <gmock/gmock.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "platform/login_item/xdg/login_item_xdg.hpp"
#include "support/desktop_process.hpp"
#include "support/screenshot.hpp"
#include "testing/run_process.hpp"
#include "testing/skip_or_fail.hpp"

using namespace zilt::test;
namespace xdg = zilt::xdg;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const fs::path kBuildDir = fs::path(ZILT_CLI_PATH).parent_path();

std::string cli(const std::string& cmd, const std::string& args = "") {
    std::vector<std::string> argv{ZILT_CLI_PATH, "invoke", cmd};
    if (!args.empty()) argv.push_back(args);
    auto r = run_process(argv);
    EXPECT_EQ(r.status, 0) << cmd << ": " << r.err;
    return r.out;
}

// The processes started, directly or not, by `root`, as /proc lists them.
std::vector<pid_t> descendants(pid_t root) {
    std::map<pid_t, pid_t> parent;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
        // After the command's closing parenthesis: state, then the parent's id.
        std::istringstream rest(line.substr(line.rfind(')') + 1));
        char state = 0;
        pid_t ppid = 0;
        if (rest >> state >> ppid) parent[std::stoi(name)] = ppid;
    }
    std::vector<pid_t> found;
    for (const auto& [pid, ppid] : parent) {
        for (pid_t up = ppid; up > 1 && parent.count(up); up = parent[up])
            if (up == root) {
                found.push_back(pid);
                break;
            }
    }
    return found;
}

std::string read_first_line(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string namespace_of(pid_t pid, const char* kind) {
    std::error_code error;
    return fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "ns" / kind, error).string();
}

// One running copy of the program.
class Desktop : public zilt::test::DesktopProcess {
  public:
    Desktop() : DesktopProcess(kBuildDir / "zilt-desktop") {}
};

}  // namespace

class DesktopApp : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) ZILT_SKIP_OR_FAIL("needs a display (scripts/with-session.sh)");
        cli("reset_all");
        fs::remove(autostart_entry());
    }
    void TearDown() override { cli("reset_all"); }

    static fs::path autostart_entry() {
        const char* config = std::getenv("XDG_CONFIG_HOME");
        const fs::path base =
            config && *config ? fs::path(config) : fs::path(std::getenv("HOME")) / ".config";
        return base / "autostart" / "com.vudiririzere.desktop.desktop";
    }
};

TEST_F(DesktopApp, FirstLaunchShowsThePopupAndSecondLaunchHandsOver) {
    Desktop app;
    const std::string id = wait_for_popup();
    ASSERT_FALSE(id.empty()) << app.stderr_text();
    ASSERT_TRUE(eventually([&] { return visible(id); }))
        << "nothing paired: the popup shows at once";

    const std::string info = xwininfo(id);
    EXPECT_THAT(info, testing::HasSubstr("Width: 408"));
    EXPECT_THAT(info, testing::HasSubstr("Height: 566"));
    const std::string props =
        run_process({"xprop", "-id", id, "_NET_WM_STATE", "_MOTIF_WM_HINTS", "_NET_WM_WINDOW_TYPE"})
            .out;
    for (const char* atom : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY",
                             "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
        EXPECT_THAT(props, testing::HasSubstr(atom));

    // The login item is registered on the first launch, but only for a
    // program no other user can replace (not a build in /tmp, say).
    const fs::path program = kBuildDir / "zilt-desktop";
    if (const auto unsafe = xdg::unsafe_to_autostart(fs::canonical(program))) {
        ASSERT_TRUE(eventually([&] {
            return app.stderr_text().find("login item not written") != std::string::npos;
        })) << app.stderr_text();
        EXPECT_THAT(app.stderr_text(), testing::HasSubstr(*unsafe));
        EXPECT_FALSE(fs::exists(autostart_entry()));
    } else {
        ASSERT_TRUE(eventually([] { return fs::exists(autostart_entry()); }));
        std::ifstream entry(autostart_entry());
        std::stringstream text;
        text << entry.rdbuf();
        EXPECT_THAT(text.str(), testing::HasSubstr("Exec=" + program.string() + "\n"));
    }

    // The page runs: Escape makes it call hide_popup, which hides the window.
    ASSERT_TRUE(eventually([&] {
        run_process({"xdotool", "key", "--window", id, "Escape"});
        return eventually([&] { return !visible(id); }, 1s);
    })) << "the page never hid the popup";
    // A repeated Escape may still be on its way through a busy web process; let
    // it land now rather than hide the popup the second launch is about to show.
    std::this_thread::sleep_for(2s);
    ASSERT_FALSE(visible(id));

    // A second launch ends at once and the running copy shows its popup.
    const auto second = run_process({(kBuildDir / "zilt-desktop").string()});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_THAT(second.err, testing::Not(testing::HasSubstr("started")));
    EXPECT_TRUE(eventually([&] { return visible(id); }));
    // A search that meets a window being destroyed (the second launch's own, as it ends)
    // finds nothing that once: asked again, it names the running copy's popup.
    EXPECT_TRUE(eventually([&] { return popup_window() == id; }))
        << "still one popup; windows named so: "
        << run_process({"xdotool", "search", "--name", "^Zilt Security$"}).out << "props of " << id
        << ": " << run_process({"xprop", "-id", id, "WM_CLASS", "WM_WINDOW_ROLE", "WM_NAME"}).out;
    EXPECT_TRUE(app.running()) << "status " << app.wait_for(std::chrono::seconds(1)).value_or(-1)
                               << ": " << app.stderr_text();
}

TEST_F(DesktopApp, PairedStaysHiddenUntilTheHotkeyReachesThePage) {
    cli("roster_save", R"({"json":"[{\"sessionId\":\"s1\",\"label\":\"Pixel\"}]"})");
    Desktop app;
    const std::string id = wait_for_popup();
    ASSERT_FALSE(id.empty()) << app.stderr_text();
    // Watched from the start until set-up has decided on the first popup: it
    // never showed meanwhile.
    bool shown_early = false;
    ASSERT_TRUE(eventually(
        [&] {
            shown_early = shown_early || visible(id);
            return app.stderr_text().find("[zilt] set up") != std::string::npos;
        },
        30s, 20ms))
        << app.stderr_text();
    EXPECT_FALSE(shown_early || visible(id)) << "a paired phone is stored: only the tray shows";

    // The hotkey emits zilt://hotkey; the page answers with show_popup.
    run_process({"xdotool", "key", "ctrl+alt+f"});
    ASSERT_TRUE(eventually([&] { return visible(id); })) << app.stderr_text();

    // The embedded page has painted the panel (without a compositor the
    // transparent rest of the window and the screen are black).
    const fs::path shot = kBuildDir / "test-artifacts" / "desktop-popup.png";
    EXPECT_TRUE(screenshot_when_drawn(kBuildDir / "zilt-screenshot", shot, 408L * 566 / 2, 5000))
        << "nothing drawn: " << shot;
    EXPECT_THAT(app.stderr_text(), testing::Not(testing::HasSubstr("warning: no global hotkey")));
}

// `zilt-desktop --show` is the hotkey press from outside: for a desktop that
// binds a key to a command where the program cannot grab one itself.
TEST_F(DesktopApp, ShowOptionPressesTheHotkeyInTheRunningCopyOrStartsOne) {
    cli("roster_save", R"({"json":"[{\"sessionId\":\"s1\",\"label\":\"Pixel\"}]"})");
    const std::string program = (kBuildDir / "zilt-desktop").string();
    {
        // Not running yet: it starts, and shows the popup although a phone is paired.
        DesktopProcess first(program, {}, {"--show"});
        const std::string id = wait_for_popup();
        ASSERT_FALSE(id.empty()) << first.stderr_text();
        EXPECT_TRUE(eventually([&] { return visible(id); })) << first.stderr_text();
    }
    // The ended copy's popup can outlive it for a moment; the next copy's must not be taken for it.
    ASSERT_TRUE(eventually([] { return popup_window().empty(); }));
    Desktop app;
    const std::string id = wait_for_popup();
    ASSERT_FALSE(id.empty()) << app.stderr_text();
    ASSERT_TRUE(
        eventually([&] { return app.stderr_text().find("[zilt] set up") != std::string::npos; }));
    ASSERT_FALSE(visible(id)) << "a paired phone is stored: only the tray shows";

    // The launcher's token travels along; a second launch ends at once.
    const auto second =
        run_process({program, "--show"}, {"DESKTOP_STARTUP_ID=test-launcher_TIME0"});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_THAT(second.err, testing::Not(testing::HasSubstr("started")));
    ASSERT_TRUE(eventually([&] { return visible(id); })) << app.stderr_text();
    EXPECT_TRUE(eventually([&] {
        return run_process({"xdotool", "getwindowfocus"})
                   .out.find(std::to_string(std::stoul(id, nullptr, 0))) != std::string::npos;
    })) << "the popup has the keyboard";
    // A search that meets a window being destroyed (the second launch's own, as it ends)
    // finds nothing that once: asked again, it names the running copy's popup.
    EXPECT_TRUE(eventually([&] { return popup_window() == id; }))
        << "still one popup; windows named so: "
        << run_process({"xdotool", "search", "--name", "^Zilt Security$"}).out << "props of " << id
        << ": " << run_process({"xprop", "-id", id, "WM_CLASS", "WM_WINDOW_ROLE", "WM_NAME"}).out;
}

TEST_F(DesktopApp, HelpAndUnknownOptionsEndBeforeAnythingStarts) {
    const std::string program = (kBuildDir / "zilt-desktop").string();
    const auto help = run_process({program, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, testing::HasSubstr("--show"));
    const auto bad = run_process({program, "--shwo"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_THAT(bad.err, testing::HasSubstr("unknown option: --shwo"));
    EXPECT_THAT(bad.err, testing::HasSubstr("Usage: zilt-desktop"));
    EXPECT_TRUE(popup_window().empty()) << "nothing started";
}

// The page holds the session keys and draws what other devices share: its
// process runs in the web engine's bubblewrap sandbox, in namespaces of its own.
TEST_F(DesktopApp, ThePageRunsInTheWebEnginesSandbox) {
    Desktop app;
    const std::string id = wait_for_popup();
    ASSERT_FALSE(id.empty()) << app.stderr_text();
    // The page runs and answers (Escape makes it call hide_popup).
    ASSERT_TRUE(eventually([&] {
        run_process({"xdotool", "key", "--window", id, "Escape"});
        return eventually([&] { return !visible(id); }, 1s);
    })) << "the page never hid the popup";

    pid_t web = 0;
    bool in_bwrap = false;
    for (const pid_t pid : descendants(app.pid())) {
        const auto comm = read_first_line(fs::path("/proc") / std::to_string(pid) / "comm");
        if (comm == "bwrap") in_bwrap = true;
        if (comm.rfind("WebKitWebProces", 0) == 0) web = pid;  // the kernel keeps 15 characters
    }
    ASSERT_NE(web, 0) << "no web process under the program";
    EXPECT_TRUE(in_bwrap) << "the web process was not started through bubblewrap";
    for (const char* kind : {"mnt", "pid"}) {
        SCOPED_TRACE(kind);
        const auto own = namespace_of(app.pid(), kind);
        ASSERT_FALSE(own.empty());
        EXPECT_NE(namespace_of(web, kind), own);
    }
    EXPECT_THAT(app.stderr_text(), testing::Not(testing::HasSubstr("bubblewrap")));
}

TEST_F(DesktopApp, StartFailureIsReportedWithNonZeroStatus) {
    const auto r =
        run_process({(kBuildDir / "zilt-desktop").string()}, {"DISPLAY=", "WAYLAND_DISPLAY="});
    EXPECT_NE(r.status, 0);
    EXPECT_THAT(r.err, testing::HasSubstr("error while running Zilt desktop"));
}

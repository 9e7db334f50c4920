// The real zilt-desktop on a display with two monitors side by side: the
// popup opens on the monitor under the pointer, placed within that monitor.
// Xvfb cannot show GTK two monitors, so this display is X.Org's dummy driver.
#include <gmock/gmock.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include "support/desktop_process.hpp"
#include "testing/child_process.hpp"
#include "testing/run_process.hpp"
#include "testing/skip_or_fail.hpp"

using namespace zilt::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const fs::path kXorg = "/usr/lib/xorg/Xorg";
const fs::path kDummyDriver = "/usr/lib/xorg/modules/drivers/dummy_drv.so";

// An X.Org server of its own on the first free display number.
class DummyXServer {
  public:
    DummyXServer()
        : scratch_(fs::temp_directory_path() / ("zilt-xorg-" + std::to_string(::getpid()))) {
        fs::create_directories(scratch_);
        for (int n = 140; n < 180 && display_.empty(); ++n) {
            if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
                fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
                continue;
            display_ = ":" + std::to_string(n);
        }
        const std::string config = std::string(ZILT_FIXTURES_DIR) + "/xorg-two-monitors.conf";
        const std::string log = (scratch_ / "xorg.log").string();
        server_.emplace(
            std::vector<std::string>{kXorg.string(), display_, "-config", config, "-configdir",
                                     scratch_.string(), "-logfile", log, "-nolisten", "tcp",
                                     "-noreset", "-novtswitch", "-sharevts"},
            ChildOptions{.stdout_path = "/dev/null",
                         .stderr_path = (scratch_ / "xorg.err").string()});
        up_ = eventually([&] { return xrandr({"--listmonitors"}).status == 0; }, 15s);
    }
    ~DummyXServer() {
        server_.reset();
        fs::remove_all(scratch_);
    }
    bool up() const { return up_; }
    const std::string& display() const { return display_; }
    ProcessResult xrandr(std::vector<std::string> args) const {
        args.insert(args.begin(), "xrandr");
        return run_process(args, {"DISPLAY=" + display_});
    }

  private:
    fs::path scratch_;
    std::string display_;
    std::optional<ChildProcess> server_;
    bool up_ = false;
};

// Points DISPLAY elsewhere while it lives.
class ScopedDisplay {
  public:
    explicit ScopedDisplay(const std::string& display) {
        if (const char* was = std::getenv("DISPLAY")) before_ = was;
        ::setenv("DISPLAY", display.c_str(), 1);
    }
    ~ScopedDisplay() {
        if (before_)
            ::setenv("DISPLAY", before_->c_str(), 1);
        else
            ::unsetenv("DISPLAY");
    }

  private:
    std::optional<std::string> before_;
};

// The popup's top-left corner on the screen, from xwininfo.
std::optional<std::pair<int, int>> popup_corner(const std::string& id) {
    const std::string info = xwininfo(id);
    std::smatch mx, my;
    if (!std::regex_search(info, mx, std::regex(R"(Absolute upper-left X:\s+(-?\d+))")) ||
        !std::regex_search(info, my, std::regex(R"(Absolute upper-left Y:\s+(-?\d+))")))
        return std::nullopt;
    return std::pair(std::stoi(mx[1]), std::stoi(my[1]));
}

}  // namespace

TEST(DesktopMonitors, ThePopupOpensOnTheMonitorUnderThePointer) {
    if (!fs::exists(kXorg) || !fs::exists(kDummyDriver))
        ZILT_SKIP_OR_FAIL("needs X.Org with the dummy driver (scripts/setup.sh installs them)");
    DummyXServer x;
    ASSERT_TRUE(x.up()) << "X.Org did not start on " << x.display();
    // The program and every X tool below talk to this display.
    const ScopedDisplay on_dummy(x.display());
    // Left 1920 x 1080 at (0, 0), right 1280 x 1024 at (1920, 0).
    ASSERT_EQ(x.xrandr({"--output", "DUMMY0", "--mode", "1920x1080"}).status, 0);
    ASSERT_EQ(x.xrandr({"--addmode", "DUMMY1", "1280x1024"}).status, 0);
    ASSERT_EQ(
        x.xrandr({"--output", "DUMMY1", "--mode", "1280x1024", "--right-of", "DUMMY0"}).status, 0);
    ASSERT_THAT(x.xrandr({"--listmonitors"}).out, testing::HasSubstr("Monitors: 2"));

    // Paired, so the popup stays hidden until the hotkey asks the page to show it.
    ASSERT_EQ(run_process({ZILT_CLI_PATH, "invoke", "roster_save",
                           R"({"json":"[{\"sessionId\":\"s1\",\"label\":\"Pixel\"}]"})"})
                  .status,
              0);
    DesktopProcess app(fs::path(ZILT_DESKTOP_PATH));
    ASSERT_TRUE(eventually([&] { return app.stderr_text().find("started") != std::string::npos; }))
        << app.stderr_text();
    const std::string id = wait_for_popup();
    ASSERT_FALSE(id.empty()) << app.stderr_text();

    struct Case {
        const char* name;
        int px, py;
        std::pair<int, int> corner;
    };
    // Popup 408 x 566; 8 px inside the monitor, 30 px below its top, bottom 8 px above the pointer.
    const Case cases[] = {
        {"right monitor, pointer near its top left", 2000, 100, {1928, 38}},
        {"right monitor, pointer near its bottom right", 3100, 1000, {2784, 426}},
        {"back on the left monitor", 300, 900, {96, 326}},
    };
    for (const auto& c : cases) {
        run_process({"xdotool", "mousemove", std::to_string(c.px), std::to_string(c.py)});
        std::optional<std::pair<int, int>> at;
        // Pressed again until the page, which answers it with show_popup, has loaded.
        EXPECT_TRUE(eventually(
            [&] {
                run_process({"xdotool", "key", "ctrl+alt+f"});
                return eventually([&] { return (at = popup_corner(id)) == c.corner; }, 1s);
            },
            30s))
            << c.name << ": popup at "
            << (at ? std::to_string(at->first) + "," + std::to_string(at->second) : "?") << "\n"
            << app.stderr_text();
    }
    run_process({ZILT_CLI_PATH, "invoke", "reset_all"});
}

// The real zilt-desktop under Xvfb with the real Secret Service: driven and
// observed from outside as a person's desktop would (xdotool, xprop, xwininfo).
#include <gmock/gmock.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/xdg/login_item_xdg.hpp"
#include "support/desktop_process.hpp"
#include "support/process.hpp"
#include "support/required.hpp"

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
    EXPECT_EQ(popup_window(), id) << "still one popup";
    EXPECT_TRUE(app.running());
}

TEST_F(DesktopApp, PairedStaysHiddenUntilTheHotkeyReachesThePage) {
    cli("roster_save", R"({"json":"[{\"sessionId\":\"s1\",\"label\":\"Pixel\"}]"})");
    Desktop app;
    const std::string id = wait_for_popup();
    ASSERT_FALSE(id.empty()) << app.stderr_text();
    ASSERT_TRUE(eventually([&] { return app.stderr_text().find("started") != std::string::npos; }));
    std::this_thread::sleep_for(2s);  // long enough for a wrongly shown popup to appear
    EXPECT_FALSE(visible(id)) << "a paired phone is stored: only the tray shows";

    // The hotkey emits zilt://hotkey; the page answers with show_popup.
    run_process({"xdotool", "key", "ctrl+alt+f"});
    ASSERT_TRUE(eventually([&] { return visible(id); })) << app.stderr_text();

    // The embedded page has painted the panel (without a compositor the
    // transparent rest of the window and the screen are black).
    const fs::path artifacts = kBuildDir / "test-artifacts";
    fs::create_directories(artifacts);
    bool painted = eventually([&] {
        const auto shot = run_process(
            {(kBuildDir / "zilt-screenshot").string(), (artifacts / "desktop-popup.png").string()});
        return shot.status == 0 &&
               std::stol(shot.out.substr(shot.out.find(' ') + 1)) > 408L * 566 / 2;
    });
    EXPECT_TRUE(painted) << "screenshot in " << (artifacts / "desktop-popup.png");
    EXPECT_THAT(app.stderr_text(), testing::Not(testing::HasSubstr("warning: no global hotkey")));
}

TEST_F(DesktopApp, StartFailureIsReportedWithNonZeroStatus) {
    const auto r =
        run_process({(kBuildDir / "zilt-desktop").string()}, {"DISPLAY=", "WAYLAND_DISPLAY="});
    EXPECT_NE(r.status, 0);
    EXPECT_THAT(r.err, testing::HasSubstr("error while running Zilt desktop"));
}

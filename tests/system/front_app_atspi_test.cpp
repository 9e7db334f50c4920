// The accessibility bus as the front-app reader uses it, against real
// applications on this display: Firefox ESR and Chromium showing a page served
// on loopback whose title names another site, and a GTK window that stops
// answering. One browser start per browser; its rows run in order.
#include <gtest/gtest.h>

#if __has_include(<gtk/gtk.h>)
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "platform/front_app/atspi/a11y_status.hpp"
#include "platform/front_app/atspi/atspi_bus.hpp"
#include "platform/front_app/atspi/front_app_atspi.hpp"
#include "platform/front_app/x11/front_app_x11.hpp"
#include "support/eventually.hpp"
#include "support/front_app_harness.hpp"
#include "testing/run_process.hpp"
#include "testing/skip_or_fail.hpp"

using namespace zilt;
using namespace zilt::test;

namespace {

constexpr const char* kBankTitle = "Sign in \u00B7 Example Bank";

}  // namespace

class AtspiFrontApp : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(display.ok()) << "no X display";
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "no session bus";
        bus.set_enabled(true);
        // Browsers look at the switch when they start.
        const auto deadline = Steady::now() + 10s;
        while (atspi::A11yStatus(1s).enabled() != true && Steady::now() < deadline)
            std::this_thread::sleep_for(100ms);
        ASSERT_EQ(atspi::A11yStatus(1s).enabled(), true) << "no accessibility bus launcher";
    }

    // The rows every browser must pass, in one start of it.
    void browser_rows(const std::vector<std::string>& start,
                      const std::function<std::vector<std::string>(const std::string&)>& open_tab,
                      const std::string& process) {
        PageServer bank(kBankTitle), second("Second tab");
        Program browser([&] {
            auto argv = start;
            argv.push_back(bank.url());
            return argv;
        }());
        const auto window = wait_for_window(display, "Example Bank", 120s);
        ASSERT_NE(window, XCB_NONE) << process << " showed no window";
        display.activate(window);
        x11::FrontAppX11 front({}, x11::FrontAppX11::kPinLimit, &bus);

        // The page's real host, not the site its title names.
        const json first{{"process", process}, {"title", kBankTitle}, {"url", bank.host()}};
        EXPECT_EQ(press_until(front, first, 60s), first);

        // A second tab switched to: the address follows the active tab.
        Program tab(open_tab(second.url()));
        const json next{{"process", process}, {"title", "Second tab"}, {"url", second.host()}};
        EXPECT_EQ(press_until(front, next, 60s), next);

        // The setting off: no address is read, the title is all there is.
        front.set_page_addresses(false);
        const Press off = press(front);
        ASSERT_EQ(off.contexts.size(), 1u);
        EXPECT_EQ(off.contexts[0],
                  json({{"process", process}, {"title", "Second tab"}, {"url", nullptr}}));
    }

    Display display;
    // libatspi's state is the process's: one bus for every test here, as in the app.
    static inline atspi::AtspiBus& bus = *new atspi::AtspiBus();
};

TEST_F(AtspiFrontApp, FirefoxEsrTellsThePageAddress) {
    if (!have("/usr/bin/firefox-esr")) ZILT_SKIP_OR_FAIL("firefox-esr is not installed");
    const std::string profile = firefox_profile("firefox");
    browser_rows(
        {"/usr/bin/firefox-esr", "-profile", profile},
        [&](const std::string& url) {
            return std::vector<std::string>{"/usr/bin/firefox-esr", "-profile", profile,
                                            "--new-tab", url};
        },
        "firefox");
    std::filesystem::remove_all(profile);
}

TEST_F(AtspiFrontApp, ChromiumWithItsSwitchTellsThePageAddress) {
    if (!have("/usr/bin/chromium")) ZILT_SKIP_OR_FAIL("chromium is not installed");
    const std::string data = scratch_dir("chromium");
    const std::vector<std::string> start{
        "/usr/bin/chromium",       "--no-sandbox",
        "--user-data-dir=" + data, "--force-renderer-accessibility",
        "--no-first-run",          "--no-default-browser-check",
        "--disable-gpu",           "--password-store=basic"};
    browser_rows(
        start,
        [&](const std::string& url) {
            auto argv = start;
            argv.push_back(url);
            return argv;
        },
        "chromium");
    std::filesystem::remove_all(data);
}

// The setting turns the desktop's accessibility support on while it is wanted
// and off again, and never the screen reader's switch beside it.
TEST_F(AtspiFrontApp, TheSettingSwitchesAccessibilitySupportButNeverTheScreenReader) {
    const atspi::A11yStatus status(1s);
    const auto screen_reader = [] {
        return test::run_process({"gdbus", "call", "--session", "--dest", "org.a11y.Bus",
                                  "--object-path", "/org/a11y/bus", "--method",
                                  "org.freedesktop.DBus.Properties.Get", "org.a11y.Status",
                                  "ScreenReaderEnabled"})
            .out;
    };
    const std::string reader = screen_reader();
    ASSERT_TRUE(reader == "(<false>,)\n" || reader == "(<true>,)\n") << reader;
    // From off, whoever turned it on before.
    bus.set_enabled(false);
    ASSERT_TRUE(status.set_enabled(false));
    for (const bool on : {true, false, true, false}) {
        bus.set_enabled(on);
        EXPECT_TRUE(test::eventually([&] { return status.enabled() == on; }, 10s)) << on;
        EXPECT_EQ(screen_reader(), reader) << on;
    }
}

// An application in front that stops answering the bus costs a press at most
// its limits: the context still comes, once, with what could be learned.
TEST_F(AtspiFrontApp, AHungApplicationInFrontCostsAtMostTheLimit) {
    const std::string title = std::string(kBankTitle) + " \u2014 Mozilla Firefox";
    Program app({ZILT_A11Y_WINDOW_PATH, "firefox", title}, true);
    ASSERT_TRUE(app.line(20s).value_or("").starts_with("ready")) << "the test window did not start";
    const auto window = wait_for_window(display, "Example Bank", 10s);
    ASSERT_NE(window, XCB_NONE);
    display.activate(window);
    atspi::FrontAppAtspi by_bus(bus);
    x11::FrontAppX11 by_window({}, x11::FrontAppX11::kPinLimit, &bus);

    // Answering, the bus names the front window's process and title.
    const auto deadline = Steady::now() + 20s;
    json answered;
    while (Steady::now() < deadline) {
        const Press p = press(by_bus);
        if (!p.contexts.empty() && p.contexts[0]["process"] == "firefox") {
            answered = p.contexts[0];
            break;
        }
        std::this_thread::sleep_for(300ms);
    }
    EXPECT_EQ(answered, json({{"process", "firefox"}, {"title", kBankTitle}, {"url", nullptr}}));

    kill(app.pid(), SIGUSR1);
    ASSERT_EQ(app.line(5s).value_or(""), "hanging");
    // Pin 800 ms, description 1,500 ms, and time for the test's own threads.
    const auto limit = x11::FrontAppX11::kPinLimit + atspi::FrontAppAtspi::kDescribeLimit + 700ms;
    for (platform::FrontApp* front : {static_cast<platform::FrontApp*>(&by_window),
                                      static_cast<platform::FrontApp*>(&by_bus)}) {
        const Press p = press(*front, 1s);
        ASSERT_EQ(p.contexts.size(), 1u);
        EXPECT_LT(p.took, limit);
        EXPECT_TRUE(p.contexts[0]["url"].is_null());
    }
    // The window system still names it; the bus is not waited for.
    const Press p = press(by_window);
    ASSERT_EQ(p.contexts.size(), 1u);
    EXPECT_EQ(p.contexts[0],
              json({{"process", "firefox"}, {"title", kBankTitle}, {"url", nullptr}}));
}

#endif

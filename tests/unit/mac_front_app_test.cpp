#include "platform/front_app/mac/mac_front_app.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/front_app/mac/browser_tab.hpp"
#include "platform/front_app/mac/lsappinfo.hpp"
#include "platform/tools/posix/tool_runner_posix.hpp"
#include "support/fake/fake_devices.hpp"

using namespace zilt;
using platform::FrontContext;
using Args = std::vector<std::string>;

namespace {

const std::string kLsappinfo = "/usr/bin/lsappinfo";
const std::string kOsascript = "/usr/bin/osascript";
const std::string kAsn = "ASN:0x0-0x1d01d";

std::string fixture(const char* name) {
    return (std::filesystem::path(ZILT_FIXTURES_DIR) / "context" / name).string();
}

Args info_args() { return {kLsappinfo, "info", "-only", "bundleid", "-only", "name", kAsn}; }

}  // namespace

// The sequence of tool runs, with the tools answering from a script.
class MacFrontAppScripted : public ::testing::Test {
  protected:
    fake::FakeToolRunner tools;
    mac::MacFrontApp app{tools};

    void app_is(const std::string& info_output) { tools.answer(info_args(), info_output); }
    std::vector<Args> osascript_runs() {
        std::vector<Args> out;
        for (const auto& r : tools.runs())
            if (r.argv[0] == kOsascript) out.push_back(r.argv);
        return out;
    }
};

TEST_F(MacFrontAppScripted, PinsTheFrontApplicationWithinItsLimit) {
    tools.answer({kLsappinfo, "front"}, "ASN:0x0-0x1d01d:\n");
    EXPECT_EQ(app.pin(), kAsn);
    ASSERT_EQ(tools.runs().size(), 1u);
    EXPECT_EQ(tools.runs()[0].limit, std::chrono::milliseconds(800));

    tools.answer({kLsappinfo, "front"}, std::nullopt);
    EXPECT_EQ(app.pin(), std::nullopt);
}

TEST_F(MacFrontAppScripted, AsksAKnownBrowserForItsActiveTab) {
    app_is(
        "\"CFBundleIdentifier\"=\"com.google.Chrome.canary\"\n\"LSDisplayName\"=\"Google Chrome "
        "Canary\"\n");
    const std::string script = mac::active_tab_script(
        "com.google.Chrome.canary", *mac::browser_for("com.google.Chrome.canary"));
    tools.answer({kOsascript, "-e", script}, "https://www.example.com/a?b\nExample\n");

    EXPECT_EQ(app.describe(kAsn), (FrontContext{"google chrome canary", "Example", "example.com"}));
    const auto runs = tools.runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].limit, std::chrono::milliseconds(800));
    EXPECT_EQ(runs[1].limit, std::chrono::milliseconds(1500));
}

TEST_F(MacFrontAppScripted, DegradesToLessContextNeverToAnError) {
    struct Case {
        const char* name;
        std::optional<std::string> info;    // lsappinfo info output; nothing: the tool failed
        std::optional<std::string> answer;  // osascript output for any script
        FrontContext context;
        bool asks_browser;
    };
    const Case cases[] = {
        {"info fails", std::nullopt, "x", {}, false},
        {"no display name, not a browser",
         "\"CFBundleIdentifier\"=\"com.example.Notes\"\n",
         "x",
         {"notes", "", {}},
         false},
        {"browser missing from the table",
         "bundleid=org.mozilla.firefox\nname=Firefox\n",
         "x",
         {"firefox", "", {}},
         false},
        {"identifier with a quote",
         "bundleid=com.google.Chrome\"x\nname=Chrome\n",
         "x",
         {"chrome", "", {}},
         false},
        {"identifier with a space",
         "bundleid=com.google.Chrome x\nname=Chrome\n",
         "x",
         {"chrome", "", {}},
         false},
        {"browser does not answer",
         "bundleid=com.apple.Safari\nname=Safari\n",
         std::nullopt,
         {"safari", "", {}},
         true},
        {"browser with no window",
         "bundleid=com.apple.Safari\nname=Safari\n",
         "\n",
         {"safari", "", {}},
         true},
        {"tab without an address",
         "bundleid=com.apple.Safari\nname=Safari\n",
         "Top Sites\nTop Sites\n",
         {"safari", "Top Sites", {}},
         true},
    };
    for (const auto& c : cases) {
        fake::FakeToolRunner runner;
        mac::MacFrontApp mac{runner};
        runner.answer(info_args(), c.info);
        if (c.info) {
            const auto id = mac::parse_app_info(*c.info).bundle_id;
            if (const auto row = mac::browser_for(id))
                runner.answer({kOsascript, "-e", mac::active_tab_script(id, *row)}, c.answer);
        }
        EXPECT_EQ(mac.describe(kAsn), c.context) << c.name;
        bool asked = false;
        for (const auto& r : runner.runs()) asked = asked || r.argv[0] == kOsascript;
        EXPECT_EQ(asked, c.asks_browser) << c.name;
    }
}

TEST_F(MacFrontAppScripted, NoIdentityMeansTheEmptyContextWithoutAnyTool) {
    EXPECT_EQ(app.describe(std::nullopt), FrontContext{});
    EXPECT_EQ(app.describe(std::nullopt).to_json().dump(),
              R"({"process":"","title":"","url":null})");
    EXPECT_TRUE(tools.runs().empty());
}

// The same source through the real tool runner and small stand-in scripts.
TEST(MacFrontAppWithTools, ReadsChromeThroughStandInScripts) {
    posix::PosixToolRunner runner;
    mac::MacFrontApp app{runner, fixture("lsappinfo-chrome"), fixture("osascript-example")};
    const auto pinned = app.pin();
    ASSERT_EQ(pinned, kAsn);
    const FrontContext context = app.describe(pinned);
    EXPECT_EQ(context, (FrontContext{"google chrome", "Example Login", "example.com"}));
    EXPECT_EQ(context.to_json().dump(),
              R"({"process":"google chrome","title":"Example Login","url":"example.com"})");
}

TEST(MacFrontAppWithTools, FailingToolsLeaveTheirFieldsEmpty) {
    posix::PosixToolRunner runner;
    struct Case {
        const char* lsappinfo;
        const char* osascript;
        bool pinned;
        FrontContext context;
    };
    const Case cases[] = {
        {"exits-1", "osascript-example", false, {}},
        {"invalid-utf8", "osascript-example", false, {}},
        {"lsappinfo-chrome", "exits-1", true, {"google chrome", "", {}}},
        {"lsappinfo-chrome", "invalid-utf8", true, {"google chrome", "", {}}},
        {"lsappinfo-chrome", "does-not-exist", true, {"google chrome", "", {}}},
        // Killed at the 1.5 s limit; the context still arrives.
        {"lsappinfo-chrome", "sleeps-past-limit", true, {"google chrome", "", {}}},
    };
    for (const auto& c : cases) {
        mac::MacFrontApp app{runner, fixture(c.lsappinfo), fixture(c.osascript)};
        const auto pinned = app.pin();
        EXPECT_EQ(pinned.has_value(), c.pinned) << c.lsappinfo;
        EXPECT_EQ(app.describe(pinned), c.context) << c.lsappinfo << " / " << c.osascript;
    }
}

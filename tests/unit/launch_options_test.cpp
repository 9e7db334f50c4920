/*
 * Checks two pieces of start-up logic against tables of rows: turning the argument list into show
 * and help flags, and choosing an activation token from the environment. Arguments go in as a
 * vector and the environment as a lookup callback, so neither check depends on the process the
 * tests run in.
 */
#include "app/launch_options.hpp"

#include <gtest/gtest.h>

#include <map>

using namespace zilt;

TEST(LaunchOptions, ReadsShowAndHelpAndRefusesTheRest) {
    struct Case {
        std::vector<std::string> args;
        bool ok, show, help;
        const char* error;
    };
    // Flags may repeat and come in either order. One unknown argument, even an empty one, fails
    // the whole list: a valid --show in front of it does not rescue the parse.
    const Case cases[] = {
        {{}, true, false, false, ""},
        {{"--show"}, true, true, false, ""},
        {{"--show", "--show"}, true, true, false, ""},
        {{"--help"}, true, false, true, ""},
        {{"-h", "--show"}, true, true, true, ""},
        {{"--shwo"}, false, false, false, "unknown option: --shwo"},
        {{"--show", "https://example.com"},
         false,
         false,
         false,
         "unknown option: https://example.com"},
        {{""}, false, false, false, "unknown option: "},
    };
    for (const auto& c : cases) {
        const auto r = parse_launch_options(c.args);
        ASSERT_EQ(r.ok(), c.ok) << testing::PrintToString(c.args);
        if (!c.ok) {
            EXPECT_EQ(r.error(), c.error);
            continue;
        }
        EXPECT_EQ(r.value().show, c.show) << testing::PrintToString(c.args);
        EXPECT_EQ(r.value().help, c.help) << testing::PrintToString(c.args);
    }
}

TEST(LaunchOptions, TakesTheWaylandTokenFirstAndDropsImplausibleOnes) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        std::string expected;
    };
    // One byte over the bound. The last row holds exactly 256 bytes and must come back whole, so
    // the two rows together pin the comparison as inclusive.
    const std::string long_token(257, 'a');
    const Case cases[] = {
        {"none", {}, ""},
        {"Wayland token", {{"XDG_ACTIVATION_TOKEN", "b3c1e2f0-1"}}, "b3c1e2f0-1"},
        {"X11 startup id",
         {{"DESKTOP_STARTUP_ID", "sway-1-host-zilt-0_TIME4242"}},
         "sway-1-host-zilt-0_TIME4242"},
        {"both: the Wayland one wins",
         {{"XDG_ACTIVATION_TOKEN", "wl"}, {"DESKTOP_STARTUP_ID", "x_TIME1"}},
         "wl"},
        {"a bad Wayland token falls to the X11 one",
         {{"XDG_ACTIVATION_TOKEN", "has space"}, {"DESKTOP_STARTUP_ID", "x_TIME1"}},
         "x_TIME1"},
        {"control characters", {{"XDG_ACTIVATION_TOKEN", "a\nb"}}, ""},
        {"non-ASCII", {{"XDG_ACTIVATION_TOKEN", "t\xc3\xa9"}}, ""},
        {"longer than 256 bytes", {{"XDG_ACTIVATION_TOKEN", long_token}}, ""},
        {"exactly 256 bytes",
         {{"XDG_ACTIVATION_TOKEN", std::string(256, 'z')}},
         std::string(256, 'z')},
    };
    for (const auto& c : cases) {
        // Plays the environment for one row. An unset name gives nullopt, which keeps it distinct
        // from a variable set to an empty string.
        const auto env = [&c](const char* name) -> std::optional<std::string> {
            const auto it = c.env.find(name);
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        };
        EXPECT_EQ(launch_activation_token(env), c.expected) << c.name;
    }
}

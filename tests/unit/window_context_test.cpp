#include "platform/front_app/x11/window_context.hpp"

#include <gtest/gtest.h>

using zilt::platform::FrontContext;
using zilt::x11::WindowFacts;

TEST(WindowContext, NamesTheApplicationAndABrowsersTab) {
    struct Case {
        WindowFacts window;
        FrontContext context;
    };
    const Case cases[] = {
        // Browsers: the name the site suggestion knows, the title without the browser's own name.
        {{"google-chrome", "Google-chrome", "(3) Inbox - Mail Example - Google Chrome", "chrome"},
         {"google chrome", "(3) Inbox - Mail Example", {}}},
        {{"Navigator", "firefox", "  GitHub \u2014 Mozilla Firefox ", "firefox"},
         {"firefox", "GitHub", {}}},
        {{"Navigator", "firefox-esr", "Example Domain \u2014 Mozilla Firefox Private Browsing", ""},
         {"firefox", "Example Domain", {}}},
        {{"chromium", "Chromium", "Sign in \u00B7 Example - Chromium", ""},
         {"chromium", "Sign in \u00B7 Example", {}}},
        {{"microsoft-edge", "Microsoft-edge",
          "Example and 3 more pages - Work - Microsoft\u200B Edge", ""},
         {"microsoft edge", "Example and 3 more pages - Work", {}}},
        {{"brave-browser", "Brave-browser", "Example - Brave", ""},
         {"brave browser", "Example", {}}},
        {{"google-chrome-beta", "Google-chrome-beta", "New Tab", ""},
         {"google chrome beta", "New Tab", {}}},
        // Only a suffix set apart by a separator is the browser's name.
        {{"chromium", "Chromium", "About Chromium", ""}, {"chromium", "About Chromium", {}}},
        {{"chromium", "Chromium", "Build-Chromium", ""}, {"chromium", "Build-Chromium", {}}},
        {{"epiphany", "Epiphany", " Example Domain ", ""}, {"epiphany", "Example Domain", {}}},
        // Other applications: the class (its last part when reverse-domain), else the process name;
        // no title.
        {{"gnome-terminal-server", "Gnome-terminal", "me@host: ~", "gnome-terminal-"},
         {"gnome-terminal", "", {}}},
        {{"org.gnome.Nautilus", "org.gnome.Nautilus", "Home", "nautilus"}, {"nautilus", "", {}}},
        {{"", "", "Untitled", "KeePassXC"}, {"keepassxc", "", {}}},
        {{"slack", "", "Slack", ""}, {"slack", "", {}}},
        {{"", "", "", ""}, {"", "", {}}},
    };
    for (const auto& c : cases) {
        const FrontContext got = zilt::x11::context_from_window(c.window);
        EXPECT_EQ(got, c.context) << c.window.wm_class << " / " << c.window.title;
        EXPECT_FALSE(got.url.has_value());
    }
}

#include "platform/front_app/mac/browser_tab.hpp"

#include <gtest/gtest.h>

#include "platform/front_app/mac/lsappinfo.hpp"

using namespace zilt::mac;

TEST(KnownBrowsers, MatchByPrefixAndNeverAdmitUnsafeIdentifiers) {
    struct Case {
        const char* bundle_id;
        const char* prefix;  // nullptr: not asked
    };
    const Case cases[] = {
        {"com.apple.Safari", "com.apple.Safari"},
        {"com.apple.SafariTechnologyPreview", "com.apple.Safari"},
        {"com.google.Chrome", "com.google.Chrome"},
        {"com.google.Chrome.canary", "com.google.Chrome"},
        {"org.chromium.Chromium", "org.chromium."},
        {"company.thebrowser.Browser", "company.thebrowser.Browser"},
        {"ru.yandex.desktop.yandex-browser", "ru.yandex.desktop.yandex-browser"},
        {"org.mozilla.firefox", nullptr},  // not in the table
        {"org.chromium", nullptr},         // the prefix ends in a dot
        {"com.google.Chrome\" & (do shell script \"id\") & \"", nullptr},
        {"com.google.Chrome beta", nullptr},
        {"com.google.Chrome_x", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const auto row = browser_for(c.bundle_id);
        if (!c.prefix) {
            EXPECT_FALSE(row) << c.bundle_id;
        } else {
            ASSERT_TRUE(row) << c.bundle_id;
            EXPECT_EQ(row->bundle_prefix, c.prefix);
        }
    }
}

TEST(KnownBrowsers, ScriptAsksTheMatchedRowsTabAndTitle) {
    EXPECT_EQ(active_tab_script("com.apple.Safari", *browser_for("com.apple.Safari")),
              "tell application id \"com.apple.Safari\"\n"
              "if (count of windows) = 0 then return \"\"\n"
              "set t to current tab of front window\n"
              "return (URL of t) & linefeed & (name of t)\n"
              "end tell");
    const std::string chrome =
        active_tab_script("com.google.Chrome.beta", *browser_for("com.google.Chrome.beta"));
    EXPECT_NE(chrome.find("set t to active tab of front window"), std::string::npos);
    EXPECT_NE(chrome.find("(title of t)"), std::string::npos);
}

TEST(BrowserAnswer, GivesTitleAndHost) {
    struct Case {
        const char* name;
        const char* output;
        const char* title;
        std::optional<std::string> url;
    };
    const Case cases[] = {
        {"https, www, path and query", "https://www.example.com/login?next=%2F\nExample Login\n",
         "Example Login", "example.com"},
        {"repeated www", "https://www.www.example.com/\nT\r\n", "T", "example.com"},
        {"http localhost with port", "http://localhost:3000/\nDev\n", "Dev", std::nullopt},
        {"ip address and port", "https://10.0.0.1:8443/admin\nRouter\n", "Router", "10.0.0.1:8443"},
        {"file address", "file:///Users/me/page.html\nPage\n", "Page", std::nullopt},
        {"no window: empty answer", "\n", "", std::nullopt},
        {"address only", "https://example.org\n", "", "example.org"},
        {"case kept", "https://Login.Example.COM/\nX\n", "X", "Login.Example.COM"},
        {"query before path", "https://example.com?x=a/b\nX\n", "X", "example.com"},
        {"fragment", "https://example.com#top\nX\n", "X", "example.com"},
        {"no scheme", "example.com/path\nX\n", "X", "example.com"},
        {"upper-case scheme stays", "HTTPS://example.com/\nX\n", "X", std::nullopt},
        {"a phrase, not an address", "Top Sites. Favourites\nTop Sites\n", "Top Sites",
         std::nullopt},
        {"non-breaking space in address", "https://exa\u00A0mple.com/\nX\n", "X", std::nullopt},
        {"non-ASCII host", "https://b\u00FCcher.de/\nX\n", "X", std::nullopt},
        {"user info", "https://user@example.com/\nX\n", "X", std::nullopt},
        {"title trimmed, later lines kept", "https://example.com\n  Two\nLines  \n", "Two\nLines",
         "example.com"},
        {"address padded", "  https://example.com  \nX\n", "X", "example.com"},
    };
    for (const auto& c : cases) {
        const TabAnswer tab = parse_tab_answer(c.output);
        EXPECT_EQ(tab.title, c.title) << c.name;
        EXPECT_EQ(host_from_address(tab.address), c.url) << c.name;
    }
}

TEST(BrowserAnswer, HostLengthIsBounded) {
    const std::string label(63, 'a');
    std::string host =
        label + "." + label + "." + label + "." + std::string(61, 'b');  // 253 characters
    ASSERT_EQ(host.size(), 253u);
    EXPECT_EQ(host_from_address("https://" + host + "/"), host);
    EXPECT_EQ(host_from_address("https://" + host + "b/"), std::nullopt);
}

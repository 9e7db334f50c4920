// What becomes of an address a browser reports over the accessibility bus:
// the page chooses it, so it is held to the host rule like any outside text.
#include "platform/front_app/page_address.hpp"

#include <gtest/gtest.h>

#include "platform/front_app/linux_browsers.hpp"

using zilt::platform::host_from_address;

TEST(PageAddress, AccessibilityAddressesGoThroughTheHostRule) {
    const std::string long_path = "https://example.com/" + std::string(5000 - 20, 'a');
    const std::string long_host = "https://" + std::string(4990, 'a') + ".com/";
    struct Case {
        const char* name;
        std::string address;
        std::optional<std::string> url;
    };
    const Case cases[] = {
        {"https with www. and a path", "https://www.Example.com/login?next=%2F#top", "Example.com"},
        {"http localhost with a port", "http://localhost:8080/", std::nullopt},
        {"address and port", "https://10.0.0.1:8443/admin", "10.0.0.1:8443"},
        {"loopback page", "http://127.0.0.1:41234/login?next=%2Fhome", "127.0.0.1:41234"},
        {"file", "file:///home/me/bank.example.html", std::nullopt},
        {"javascript", "javascript:alert(document.domain.length)", std::nullopt},
        {"about:blank", "about:blank", std::nullopt},
        {"data", "data:text/html,<title>x.y</title>", std::nullopt},
        {"5,000 characters, the host first", long_path, "example.com"},
        {"5,000 characters of host", long_host, std::nullopt},
        {"invalid UTF-8", "https://example.com/\xC3\x28", std::nullopt},
        {"invalid UTF-8 in the host", "https://exa\xFFmple.com/", std::nullopt},
        {"white space", "https://example.com/a b", std::nullopt},
        {"user info", "https://bank.example@evil.example/", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(host_from_address(c.address), c.url) << c.name;
}

TEST(PageAddress, AnAddressPastTheCapIsCutNotRefused) {
    // A page that stretches its path cannot hide its host and so fall back to its title.
    const std::string stretched =
        "https://evil.example/" + std::string(zilt::platform::kMaxAddressBytes, 'x') + " y";
    EXPECT_EQ(host_from_address(stretched), "evil.example");
}

TEST(LinuxBrowsers, ProcessNamesFindTheBrowsersTheWindowClassesFind) {
    using namespace zilt::platform;
    const std::pair<const char*, const char*> cases[] = {
        {"firefox-esr", "firefox"},   {"firefox", "firefox"},      {"librewolf", "librewolf"},
        {"chromium", "chromium"},     {"chrome", "google chrome"}, {"brave", "brave browser"},
        {"msedge", "microsoft edge"}, {"vivaldi-bin", "vivaldi"},  {"opera", "opera"},
        {"thorium", "thorium"},       {"epiphany", "epiphany"},    {"Firefox-ESR", "firefox"},
    };
    for (const auto& [command, name] : cases) {
        const LinuxBrowser* b = browser_by_process(command);
        ASSERT_NE(b, nullptr) << command;
        EXPECT_EQ(b->name, name) << command;
    }
    for (const char* other : {"gedit", "", "firefox-esr2", "sh"})
        EXPECT_EQ(browser_by_process(other), nullptr) << other;
}

#include "platform/front_app/linux_browsers.hpp"

#include <array>
#include <fstream>

#include "base/utf8_text.hpp"

namespace zilt::platform {
using namespace text;
namespace {

// Window titles end in " - <browser name>" (or another dash); the tab's own
// title is what comes before it. Epiphany's titles are the page's alone. The
// Chrome channels share one process name, so the first row claims it.
const std::array<LinuxBrowser, 12> kBrowsers{{
    {{"google-chrome", "google-chrome-stable"}, {"chrome"}, "google chrome", {"Google Chrome"}},
    {{"google-chrome-beta"}, {}, "google chrome beta", {"Google Chrome"}},
    {{"google-chrome-unstable"}, {}, "google chrome dev", {"Google Chrome"}},
    {{"chromium", "chromium-browser"}, {"chromium", "chromium-browse"}, "chromium", {"Chromium"}},
    {{"firefox", "firefox-esr", "navigator"},
     {"firefox", "firefox-esr", "firefox-bin"},
     "firefox",
     {"Mozilla Firefox", "Mozilla Firefox Private Browsing"}},
    {{"librewolf"}, {"librewolf", "librewolf-bin"}, "librewolf", {"LibreWolf"}},
    {{"brave-browser", "brave-browser-beta", "brave-browser-nightly"},
     {"brave"},
     "brave browser",
     {"Brave"}},
    {{"microsoft-edge", "microsoft-edge-beta", "microsoft-edge-dev"},
     {"msedge"},
     "microsoft edge",
     {"Microsoft Edge", "Microsoft\u200B Edge"}},
    {{"vivaldi", "vivaldi-stable", "vivaldi-snapshot"}, {"vivaldi-bin"}, "vivaldi", {"Vivaldi"}},
    {{"opera"}, {"opera"}, "opera", {"Opera"}},
    {{"epiphany", "org.gnome.epiphany"}, {"epiphany"}, "epiphany", {}},
    {{"thorium-browser", "thorium"}, {"thorium"}, "thorium", {"Thorium"}},
}};

// Separators a browser puts between the tab's title and its own name.
constexpr std::array<std::string_view, 6> kSeparators{"-", "\u2013", "\u2014",
                                                      "|", "\u00B7", "\u2022"};

bool ends_with_ascii_nocase(std::string_view text, std::string_view suffix) {
    if (suffix.size() > text.size()) return false;
    return ascii_lower(text.substr(text.size() - suffix.size())) == ascii_lower(suffix);
}

}  // namespace

const LinuxBrowser* browser_by_window_class(std::string_view instance, std::string_view cls) {
    const std::string c = ascii_lower(cls);
    const std::string i = ascii_lower(instance);
    for (const auto& b : kBrowsers)
        for (auto name : b.wm_names)
            if (name == c || name == i) return &b;
    return nullptr;
}

const LinuxBrowser* browser_by_process(std::string_view command) {
    const std::string c = ascii_lower(command);
    for (const auto& b : kBrowsers)
        for (auto name : b.processes)
            if (name == c) return &b;
    return nullptr;
}

std::string title_without_browser_name(const std::string& title, const LinuxBrowser& browser) {
    for (auto name : browser.title_names) {
        if (!ends_with_ascii_nocase(title, name)) continue;
        const std::string before =
            trim(std::string_view(title).substr(0, title.size() - name.size()));
        for (auto sep : kSeparators) {
            if (!std::string_view(before).ends_with(sep)) continue;
            // The separator must stand apart: "Page - Web" yes, "Page-Web" no.
            const std::string_view head =
                std::string_view(before).substr(0, before.size() - sep.size());
            if (!head.empty() && trim(head).size() < head.size()) return trim(head);
        }
    }
    return title;
}

std::string process_command(int pid) {
    if (pid <= 0) return {};
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return text::valid_utf8(name) ? name : std::string();
}

}  // namespace zilt::platform

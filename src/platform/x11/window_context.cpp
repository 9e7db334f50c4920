#include "platform/x11/window_context.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string_view>

#include "base/utf8_text.hpp"

namespace zilt::x11 {
using namespace text;
namespace {

struct LinuxBrowser {
    std::initializer_list<std::string_view> wm_names;  // WM_CLASS parts, lower-cased
    std::string_view process;                          // as the site suggestion knows it
    std::initializer_list<std::string_view> title_names;
};

// Window titles end in " - <browser name>" (or another dash); the tab's own
// title is what comes before it.
const std::array<LinuxBrowser, 12> kBrowsers{{
    {{"google-chrome", "google-chrome-stable"}, "google chrome", {"Google Chrome"}},
    {{"google-chrome-beta"}, "google chrome beta", {"Google Chrome"}},
    {{"google-chrome-unstable"}, "google chrome dev", {"Google Chrome"}},
    {{"chromium", "chromium-browser"}, "chromium", {"Chromium"}},
    {{"firefox", "firefox-esr", "navigator"},
     "firefox",
     {"Mozilla Firefox", "Mozilla Firefox Private Browsing"}},
    {{"librewolf"}, "librewolf", {"LibreWolf"}},
    {{"brave-browser", "brave-browser-beta", "brave-browser-nightly"}, "brave browser", {"Brave"}},
    {{"microsoft-edge", "microsoft-edge-beta", "microsoft-edge-dev"},
     "microsoft edge",
     {"Microsoft Edge", "Microsoft\u200B Edge"}},
    {{"vivaldi", "vivaldi-stable", "vivaldi-snapshot"}, "vivaldi", {"Vivaldi"}},
    {{"opera"}, "opera", {"Opera"}},
    {{"epiphany", "org.gnome.epiphany"}, "epiphany", {}},
    {{"thorium-browser", "thorium"}, "thorium", {"Thorium"}},
}};

// Separators a browser puts between the tab's title and its own name.
constexpr std::array<std::string_view, 6> kSeparators{"-", "\u2013", "\u2014",
                                                      "|", "\u00B7", "\u2022"};

const LinuxBrowser* browser_for(const WindowFacts& w) {
    const std::string cls = ascii_lower(w.wm_class);
    const std::string instance = ascii_lower(w.wm_instance);
    for (const auto& b : kBrowsers)
        for (auto name : b.wm_names)
            if (name == cls || name == instance) return &b;
    return nullptr;
}

bool ends_with_ascii_nocase(std::string_view text, std::string_view suffix) {
    if (suffix.size() > text.size()) return false;
    return ascii_lower(text.substr(text.size() - suffix.size())) == ascii_lower(suffix);
}

std::string without_browser_name(const std::string& title, const LinuxBrowser& b) {
    for (auto name : b.title_names) {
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

std::string app_name(const WindowFacts& w) {
    const std::string& cls = !w.wm_class.empty() ? w.wm_class : w.wm_instance;
    if (cls.empty()) return lower(trim(w.command));
    // Reverse-domain classes (org.gnome.Nautilus) name the app in their last part.
    if (std::count(cls.begin(), cls.end(), '.') >= 2) return lower(cls.substr(cls.rfind('.') + 1));
    return lower(trim(cls));
}

}  // namespace

platform::FrontContext context_from_window(const WindowFacts& window) {
    platform::FrontContext context;
    if (const LinuxBrowser* b = browser_for(window)) {
        context.process = std::string(b->process);
        context.title = without_browser_name(trim(window.title), *b);
    } else {
        context.process = app_name(window);
    }
    return context;
}

}  // namespace zilt::x11

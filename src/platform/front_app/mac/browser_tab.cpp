#include "platform/front_app/mac/browser_tab.hpp"

#include <array>

#include "base/utf8_text.hpp"

namespace zilt::mac {
using namespace text;
namespace {

// Safari first; prefixes also cover variants (betas, canaries) of each browser.
constexpr std::array<BrowserRow, 9> kBrowsers{{
    {"com.apple.Safari", "current tab", "name"},
    {"com.google.Chrome", "active tab", "title"},
    {"com.microsoft.edgemac", "active tab", "title"},
    {"com.brave.Browser", "active tab", "title"},
    {"com.vivaldi.Vivaldi", "active tab", "title"},
    {"com.operasoftware.Opera", "active tab", "title"},
    {"company.thebrowser.Browser", "active tab", "title"},
    {"org.chromium.", "active tab", "title"},
    {"ru.yandex.desktop.yandex-browser", "active tab", "title"},
}};

bool ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool script_safe(std::string_view id) {
    if (id.empty()) return false;
    for (char c : id)
        if (!ascii_alnum(c) && c != '-' && c != '.') return false;
    return true;
}

}  // namespace

std::optional<BrowserRow> browser_for(std::string_view bundle_id) {
    if (!script_safe(bundle_id)) return std::nullopt;
    for (const auto& row : kBrowsers)
        if (bundle_id.starts_with(row.bundle_prefix)) return row;
    return std::nullopt;
}

std::string active_tab_script(std::string_view bundle_id, const BrowserRow& row) {
    std::string s;
    s += "tell application id \"";
    s += bundle_id;
    s += "\"\nif (count of windows) = 0 then return \"\"\nset t to ";
    s += row.tab_expression;
    s += " of front window\nreturn (URL of t) & linefeed & (";
    s += row.title_property;
    s += " of t)\nend tell";
    return s;
}

TabAnswer parse_tab_answer(std::string_view output) {
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r'))
        output.remove_suffix(1);
    const auto nl = output.find('\n');
    if (nl == std::string_view::npos) return {trim(output), ""};
    return {trim(output.substr(0, nl)), trim(output.substr(nl + 1))};
}

}  // namespace zilt::mac

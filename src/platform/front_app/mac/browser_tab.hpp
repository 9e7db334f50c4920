#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/front_app/page_address.hpp"

namespace zilt::mac {

// A browser that can be asked for its active tab through AppleScript.
struct BrowserRow {
    std::string_view bundle_prefix;
    std::string_view tab_expression;
    std::string_view title_property;
};

// The row whose prefix starts `bundle_id` (first match in table order), or
// nothing. Identifiers with characters other than ASCII letters, digits, "-"
// and "." never match, so they never reach a script.
std::optional<BrowserRow> browser_for(std::string_view bundle_id);

// The AppleScript asking `bundle_id` for the address and title of its front
// window's active tab. Only for identifiers `browser_for` accepted.
std::string active_tab_script(std::string_view bundle_id, const BrowserRow& row);

// The browser's answer split into the raw address and the trimmed title.
struct TabAnswer {
    std::string address;
    std::string title;
    bool operator==(const TabAnswer&) const = default;
};
TabAnswer parse_tab_answer(std::string_view output);

// The host rule is the same for every platform's browsers.
using platform::host_from_address;

}  // namespace zilt::mac

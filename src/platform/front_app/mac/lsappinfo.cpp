#include "platform/front_app/mac/lsappinfo.hpp"

#include "base/utf8_text.hpp"

namespace zilt::mac {
using namespace text;
namespace {

constexpr std::string_view kAsn = "ASN:";

bool all_hex(std::string_view s) {
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

std::string_view without_0x_prefixes(std::string_view s) {
    while (s.starts_with("0x")) s.remove_prefix(2);
    return s;
}

std::string_view unquoted(std::string_view s) {
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
    return s;
}

}  // namespace

std::optional<std::string> parse_front_identity(std::string_view output) {
    const std::string text = trim(output);
    std::string_view rest(text);
    if (!rest.starts_with(kAsn)) return std::nullopt;
    rest.remove_prefix(kAsn.size());
    while (rest.ends_with(':')) rest.remove_suffix(1);
    const auto dash = rest.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::string_view high = rest.substr(0, dash);
    const std::string_view low = without_0x_prefixes(rest.substr(dash + 1));
    const std::string_view high_digits = without_0x_prefixes(high);
    if (high_digits.empty() || low.empty() || !all_hex(high_digits) || !all_hex(low))
        return std::nullopt;
    return std::string(kAsn) + std::string(high) + "-0x" + std::string(low);
}

AppInfo parse_app_info(std::string_view output) {
    AppInfo info;
    while (!output.empty()) {
        const auto nl = output.find('\n');
        std::string_view line = output.substr(0, nl);
        output = nl == std::string_view::npos ? std::string_view() : output.substr(nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string key = ascii_lower(unquoted(trim(line.substr(0, eq))));
        const std::string value_trimmed = trim(line.substr(eq + 1));
        const std::string value(unquoted(value_trimmed));
        if (value.empty() || value.starts_with('[')) continue;
        if (key == "name" || key == "lsdisplayname")
            info.display_name = value;
        else if (key == "bundleid" || key == "cfbundleidentifier")
            info.bundle_id = value;
    }
    return info;
}

std::string process_name(const AppInfo& info) {
    if (!info.display_name.empty()) return lower(info.display_name);
    const auto dot = info.bundle_id.rfind('.');
    return lower(dot == std::string::npos ? info.bundle_id : info.bundle_id.substr(dot + 1));
}

}  // namespace zilt::mac

#include "platform/front_app/page_address.hpp"

#include "base/utf8_text.hpp"

namespace zilt::platform {
using namespace text;
namespace {

constexpr std::size_t kMaxHostLength = 253;

bool host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == ':';
}

}  // namespace

std::optional<std::string> host_from_address(std::string_view address) {
    std::string capped;
    if (address.size() > kMaxAddressBytes) {
        capped = utf8_prefix(address, kMaxAddressBytes);
        address = capped;
    }
    if (address.empty() || address.find('.') == std::string_view::npos) return std::nullopt;
    // Any white space at all: the tab shows a phrase, not an address.
    if (!valid_utf8(address) || has_white_space(address)) return std::nullopt;
    std::string_view rest = address;
    if (rest.starts_with("https://"))
        rest.remove_prefix(8);
    else if (rest.starts_with("http://"))
        rest.remove_prefix(7);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    while (rest.starts_with("www.")) rest.remove_prefix(4);
    if (rest.find('.') == std::string_view::npos || rest.size() > kMaxHostLength)
        return std::nullopt;
    for (char c : rest)
        if (!host_char(c)) return std::nullopt;
    return std::string(rest);
}

}  // namespace zilt::platform

#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zilt::platform {

// Addresses come from the browser, that is from the page: longer ones are cut
// to this many bytes before the host is taken. The host sits in the first few
// hundred bytes, so a page that stretches its path cannot push it out of reach
// (and so fall back to the title it chose).
inline constexpr std::size_t kMaxAddressBytes = 8192;

// host[:port] of an address a browser reported, or nothing when it has none
// worth suggesting: no dot, white space, not UTF-8, a file or script address,
// odd characters, a host longer than a DNS name can be.
std::optional<std::string> host_from_address(std::string_view address);

}  // namespace zilt::platform

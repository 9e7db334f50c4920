#pragma once
#include <string>
#include <string_view>

namespace zilt::relay {

// The bytes as UTF-8 text: every maximal ill-formed subsequence becomes one
// U+FFFD, so a relay answer can always be logged, parsed and passed on.
std::string utf8_lossy(std::string_view bytes);

}  // namespace zilt::relay

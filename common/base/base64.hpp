#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace zilt::base64 {

// Standard alphabet with "=" padding.
std::string encode(std::span<const std::uint8_t> bytes);
std::string encode(std::string_view bytes);

// Accepts only the spelling encode() writes (padded, no white space, unused bits
// zero), so a key or signature has exactly one accepted text. The error is a
// short description of what is wrong; the bytes of a refused text are wiped.
TextResult<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace zilt::base64

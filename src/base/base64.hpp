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

// Accepts only canonical input: padded, no white space, unused bits zero.
// The error is a short description of what is wrong.
TextResult<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace zilt::base64

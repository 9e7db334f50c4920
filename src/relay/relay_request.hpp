#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "lib/command_error.hpp"

namespace zilt::relay {

// The request body as signed and sent: compact JSON with the keys of every
// object in byte-wise ascending order (nlohmann::json keeps a std::map, whose
// char_traits comparison is byte-wise).
CmdResult<std::string> serialize_body(const nlohmann::json& body);

// The configured relay address without its trailing slashes.
std::string base_url(std::string_view relay_url);

}  // namespace zilt::relay

#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

namespace zilt::relay_server {

// Every request body is one JSON object whose values are texts, numbers, booleans or null.
// Reading it with a streaming parser that stops at the first nested value keeps a hostile
// body from growing into a tree many times its size. Answers the object, or why not.
std::variant<nlohmann::json, std::string> parse_flat_object(std::string_view text);

}  // namespace zilt::relay_server

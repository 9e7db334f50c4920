#include "store_url.hpp"

#include <charconv>

namespace zilt::relay_server {
namespace {

template <class T>
bool read_number(std::string_view text, T max, T& out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && out <= max;
}

}  // namespace

std::string StoreLocation::describe() const {
  if (!redis) return "memory";
  const bool v6 = host.find(':') != std::string::npos;
  return "redis://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + "/" + std::to_string(db);
}

std::optional<StoreLocation> parse_store_location(const std::string& text, std::string& error) {
  StoreLocation location;
  if (text == "memory") return location;
  constexpr std::string_view kScheme = "redis://";
  const auto fail = [&](const std::string& why) -> std::optional<StoreLocation> {
    error = "--store: \"" + text + "\" " + why + " (expected memory or redis://HOST:PORT/DB)";
    return std::nullopt;
  };
  if (text.rfind(kScheme, 0) != 0) return fail("is not a store");
  std::string_view rest = std::string_view(text).substr(kScheme.size());
  if (rest.find('@') != std::string_view::npos) return fail("carries credentials, which are not supported");

  std::string_view authority = rest.substr(0, rest.find('/'));
  std::string_view path = authority.size() < rest.size() ? rest.substr(authority.size() + 1) : std::string_view{};
  std::string_view port_text;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return fail("has an unclosed [");
    location.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return fail("has text after ]");
    if (!after.empty()) port_text = after.substr(1);
    if (after == ":") return fail("has an empty port");
  } else {
    const auto colon = authority.find(':');
    location.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      port_text = authority.substr(colon + 1);
      if (port_text.empty()) return fail("has an empty port");
    }
  }
  if (location.host.empty()) return fail("names no host");
  if (!port_text.empty() && (!read_number<unsigned short>(port_text, 65535, location.port) || location.port == 0))
    return fail("has a bad port");
  // Redis numbers databases from 0 to 15 by default; servers may be configured with more.
  if (!path.empty() && !read_number<unsigned>(path, 1u << 20, location.db)) return fail("has a bad database number");
  location.redis = true;
  return location;
}

}  // namespace zilt::relay_server

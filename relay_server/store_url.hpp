#pragma once
#include <optional>
#include <string>

namespace zilt::relay_server {

// Where the relay keeps its state: this process, or a Redis database that several relay
// instances share.
struct StoreLocation {
  bool redis = false;
  std::string host;
  unsigned short port = 6379;
  unsigned db = 0;

  std::string describe() const;  // "memory" or "redis://HOST:PORT/DB"
};

// "memory" or "redis://HOST[:PORT][/DB]" (IPv6 hosts in brackets). Returns nullopt and sets
// `error` (one line) for anything else.
std::optional<StoreLocation> parse_store_location(const std::string& text, std::string& error);

}  // namespace zilt::relay_server

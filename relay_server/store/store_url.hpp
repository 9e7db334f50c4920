#pragma once
#include <optional>
#include <string>
#include <vector>

namespace zilt::relay_server {

struct StoreEndpoint {
    std::string host;
    unsigned short port = 6379;
    bool operator==(const StoreEndpoint&) const = default;
};

// Where the relay keeps its state: this process, a Redis database that several relay
// instances share, or a Redis Cluster (found through any of its nodes).
struct StoreLocation {
    bool redis = false;
    bool cluster = false;  // with `redis`: `host`/`port` is the first of `seeds`
    std::string host;
    unsigned short port = 6379;
    unsigned db = 0;
    std::vector<StoreEndpoint> seeds;  // cluster only

    // "memory", "redis://HOST:PORT/DB" or "redis-cluster://HOST:PORT,HOST:PORT"
    std::string describe() const;
};

// "memory", "redis://HOST[:PORT][/DB]" or "redis-cluster://HOST[:PORT][,HOST[:PORT]...]" (IPv6
// hosts in brackets). Returns nullopt and sets `error` (one line) for anything else.
std::optional<StoreLocation> parse_store_location(const std::string& text, std::string& error);

// One node of a cluster as a location of its own (database 0, the only one a cluster has).
StoreLocation node_location(const StoreEndpoint& node);

}  // namespace zilt::relay_server

#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/limits.hpp"
#include "store/relay_store.hpp"
#include "store/store_url.hpp"

namespace zilt::relay_server {

struct RelayOptions {
    std::string listen = defaults::kListen;
    unsigned short port = defaults::kPort;
    std::string tls_cert;  // both set: TLS
    std::string tls_key;
    std::uint32_t hold_ms = defaults::kHoldMs;
    std::uint32_t list_hold_ms = defaults::kListHoldMs;
    std::int64_t skew_secs = defaults::kSkewSecs;
    std::size_t max_body_bytes = defaults::kMaxBodyBytes;
    std::size_t max_frame_bytes = defaults::kMaxFrameBytes;
    std::size_t max_frames_per_mailbox = defaults::kMaxFramesPerMailbox;
    std::size_t max_items_per_group = defaults::kMaxItemsPerGroup;
    double rate_per_sec = defaults::kRatePerSec;
    double rate_burst = defaults::kRateBurst;
    double address_rate_per_sec = defaults::kAddressRatePerSec;
    double address_burst = defaults::kAddressBurst;
    double address_body_bytes_per_sec = defaults::kAddressBodyBytesPerSec;
    std::size_t max_connections = defaults::kMaxConnections;
    std::size_t max_connections_per_address = defaults::kMaxConnectionsPerAddress;
    std::size_t max_reading_bytes = defaults::kMaxReadingBytes;
    std::size_t max_reading_bytes_per_address = defaults::kMaxReadingBytesPerAddress;
    std::size_t max_stored_bytes = defaults::kMaxStoredBytes;
    std::size_t max_mailboxes = defaults::kMaxMailboxes;
    std::size_t max_mailboxes_per_device = defaults::kMaxMailboxesPerDevice;
    std::size_t max_groups = defaults::kMaxGroups;
    std::size_t max_groups_per_device = defaults::kMaxGroupsPerDevice;
    std::size_t max_presence_per_group = defaults::kMaxPresencePerGroup;
    std::size_t max_presence_per_device = defaults::kMaxPresencePerDevice;
    std::size_t max_remembered_signatures = defaults::kMaxRememberedSignatures;
    std::size_t network_share_divisor = defaults::kNetworkShareDivisor;
    std::int64_t item_ttl_secs = defaults::kItemTtlSecs;
    std::int64_t presence_ttl_secs = defaults::kPresenceTtlSecs;
    std::int64_t mailbox_ttl_secs = defaults::kMailboxTtlSecs;
    unsigned threads = 0;  // 0: one per CPU core
    StoreLocation store;   // memory unless --store names a Redis database

    bool tls() const { return !tls_cert.empty(); }
};

struct ParsedOptions {
    std::optional<RelayOptions> options;  // empty on error or --help
    bool help = false;
    std::string error;  // one line, no trailing newline
};

// What the store enforces of these options.
StoreLimits store_limits(const RelayOptions& options);

// The largest body any route accepts: a put's limit or a send's frame plus its envelope.
std::size_t largest_body(const RelayOptions& options);

// Accepts "--name VALUE" and "--name=VALUE".
ParsedOptions parse_options(const std::vector<std::string>& args);

std::string help_text();

}  // namespace zilt::relay_server

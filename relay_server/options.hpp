#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "limits.hpp"

namespace zilt::relay_server {

struct RelayOptions {
  std::string listen = defaults::kListen;
  unsigned short port = defaults::kPort;
  std::string tls_cert;  // both set: TLS
  std::string tls_key;
  std::uint32_t hold_ms = defaults::kHoldMs;
  std::int64_t skew_secs = defaults::kSkewSecs;
  std::size_t max_body_bytes = defaults::kMaxBodyBytes;
  std::size_t max_frame_bytes = defaults::kMaxFrameBytes;
  std::size_t max_frames_per_mailbox = defaults::kMaxFramesPerMailbox;
  std::size_t max_items_per_group = defaults::kMaxItemsPerGroup;
  double rate_per_sec = defaults::kRatePerSec;
  double rate_burst = defaults::kRateBurst;
  std::int64_t item_ttl_secs = defaults::kItemTtlSecs;
  std::int64_t presence_ttl_secs = defaults::kPresenceTtlSecs;
  std::int64_t mailbox_ttl_secs = defaults::kMailboxTtlSecs;
  unsigned threads = 0;  // 0: one per CPU core

  // Looks at the certificate alone, so tls_key must be set whenever tls_cert is.
  bool tls() const { return !tls_cert.empty(); }
};

// Test options before reading it; when it is empty, help tells a request for the help text from a
// mistake described in error.
struct ParsedOptions {
  std::optional<RelayOptions> options;  // empty on error or --help
  bool help = false;
  std::string error;  // one line, no trailing newline
};

// Accepts "--name VALUE" and "--name=VALUE".
ParsedOptions parse_options(const std::vector<std::string>& args);

std::string help_text();

}  // namespace zilt::relay_server

#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>

// Defaults of every limit and lifetime; each one can be changed on the command line.
namespace zilt::relay_server::defaults {

inline constexpr unsigned short kPort = 3100;
inline constexpr const char* kListen = "127.0.0.1";

// An empty receive is held this long. Clients poll a mailbox every 0.6-0.9 s and key
// mailboxes every 5 s, and a link test gives up after 8 s: a 2 s hold answers at once when
// a frame arrives, never stacks two held polls of a 5 s timer, and lets a client's own
// deadline overrun by at most 2 s.
inline constexpr std::uint32_t kHoldMs = 2000;

// Signed timestamps may be this far from the relay's clock in either direction.
inline constexpr std::int64_t kSkewSecs = 300;

// A 3 MiB image (counted as its base64 text) grows to about 4.1 MiB once encrypted,
// base64-encoded again and wrapped in JSON.
inline constexpr std::size_t kMaxBodyBytes = 5 * 1024 * 1024;
inline constexpr std::size_t kMaxFrameBytes = 64 * 1024;
inline constexpr std::size_t kMaxFramesPerMailbox = 1000;
inline constexpr std::size_t kMaxItemsPerGroup = 50;
// Mailbox and group ids are 64 hex characters in practice; anything much longer is abuse.
inline constexpr std::size_t kMaxIdBytes = 256;

inline constexpr double kRatePerSec = 20.0;
inline constexpr double kRateBurst = 40.0;

inline constexpr std::int64_t kItemTtlSecs = 60;
// Devices renew presence every 20 s: one lost renewal must not drop them.
inline constexpr std::int64_t kPresenceTtlSecs = 45;
// Frames are dropped this long after they were stored, and a mailbox with no new frame for
// this long is removed. Clients discard frames older than 15 minutes anyway.
inline constexpr std::int64_t kMailboxTtlSecs = 3600;

// Not options: internal housekeeping.
inline constexpr std::chrono::seconds kSweepInterval{5};
inline constexpr std::chrono::seconds kIdleTimeout{30};
inline constexpr std::chrono::seconds kShutdownGrace{2};
// One receive answer carries at most this many frame bytes; the cursor brings the rest.
inline constexpr std::size_t kMaxRecvBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxHeaderBytes = 16 * 1024;

}  // namespace zilt::relay_server::defaults

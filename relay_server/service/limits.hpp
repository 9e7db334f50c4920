#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "relay_wire/wire.hpp"

// Defaults of every limit and lifetime; each one can be changed on the command line.
namespace zilt::relay_server::defaults {

inline constexpr unsigned short kPort = 3100;
inline constexpr const char* kListen = "127.0.0.1";

// An empty receive is held this long. Clients poll a mailbox every 0.6-0.9 s and key
// mailboxes every 5 s, and a link test gives up after 8 s: a 2 s hold answers at once when
// a frame arrives, never stacks two held polls of a 5 s timer, and lets a client's own
// deadline overrun by at most 2 s.
inline constexpr std::uint32_t kHoldMs = relay_wire::kDefaultHold.count();
// A held listing waits longer than a receive: its caller lists again at once after each
// answer, so the hold sets how often an idle device asks (three times a minute at 20 s,
// against twelve for a plain listing every 5 s).
inline constexpr std::uint32_t kListHoldMs = relay_wire::kDefaultListHold.count();

// Signed timestamps may be this far from the relay's clock in either direction.
inline constexpr std::int64_t kSkewSecs = relay_wire::kSkewSecs;

// A 3 MiB image (counted as its base64 text) grows to about 4.1 MiB once encrypted,
// base64-encoded again and wrapped in JSON.
inline constexpr std::size_t kMaxBodyBytes = 5 * 1024 * 1024;
inline constexpr std::size_t kMaxFrameBytes = relay_wire::kMaxFrameBytes;
inline constexpr std::size_t kMaxFramesPerMailbox = 1000;
inline constexpr std::size_t kMaxItemsPerGroup = 50;
// Mailbox and group ids are 64 hex characters in practice; anything much longer is abuse.
inline constexpr std::size_t kMaxIdBytes = relay_wire::kMaxIdBytes;

inline constexpr double kRatePerSec = 20.0;
inline constexpr double kRateBurst = 40.0;
// Checked before any signature is: keys are free to make, addresses are not. Generous enough
// for a household or an office behind one NAT address; IPv6 counts per /64.
inline constexpr double kAddressRatePerSec = 100.0;
inline constexpr double kAddressBurst = 200.0;

// Every desktop call opens its own connection and a held receive keeps one for up to the
// hold time, so a device has a handful open at once: 64 leave room for a dozen devices behind
// one address. Each connection held open costs an event-loop thread an accept, a session and a
// timer, so a higher cap lets one address that opens and abandons hundreds delay everyone's
// requests.
inline constexpr std::size_t kMaxConnections = 8192;
inline constexpr std::size_t kMaxConnectionsPerAddress = 64;

// Body bytes per second one address may send (by declared size, small bodies not counted),
// checked before the body is read: each byte costs a signature check and a JSON read, so this
// bounds the work one address can ask of the relay. The burst is twice the largest body.
inline constexpr double kAddressBodyBytesPerSec = 8.0 * 1024 * 1024;

// Request bodies being read or checked at once, by their declared sizes: without a cap, an
// address's connections could each hold a 5 MiB body in memory. Small bodies are not counted.
inline constexpr std::size_t kMaxReadingBytes = 64 * 1024 * 1024;
inline constexpr std::size_t kMaxReadingBytesPerAddress = 16 * 1024 * 1024;

// Memory: all stored frames and items together, answered 503 when spent.
inline constexpr std::size_t kMaxStoredBytes = 1024ull * 1024 * 1024;
inline constexpr std::size_t kMaxMailboxes = 200'000;
// A phone writes to one session and one key mailbox per paired desktop, plus rendezvous ones.
inline constexpr std::size_t kMaxMailboxesPerDevice = 1000;
inline constexpr std::size_t kMaxGroups = 100'000;
inline constexpr std::size_t kMaxGroupsPerDevice = 100;
// A person's devices in one clipboard group; and the groups one device is marked in.
inline constexpr std::size_t kMaxPresencePerGroup = 64;
inline constexpr std::size_t kMaxPresencePerDevice = 32;

inline constexpr std::int64_t kItemTtlSecs = 60;
// Devices renew presence every 20 s: one lost renewal must not drop them.
inline constexpr std::int64_t kPresenceTtlSecs = 45;
// Frames are dropped this long after they were stored, and a mailbox with no new frame for
// this long is removed. Clients discard frames older than 15 minutes anyway.
inline constexpr std::int64_t kMailboxTtlSecs = 3600;

// Not options: internal housekeeping.
inline constexpr std::chrono::seconds kSweepInterval{5};
// A new connection must deliver its request header within this time; a kept-alive one may sit
// idle for the shorter time before its next request starts. A body gets its own limit: 5 MiB
// at a slow 256 KiB/s still fits.
inline constexpr std::chrono::seconds kHeaderTimeout{10};
inline constexpr std::chrono::seconds kKeepAliveIdle{5};
inline constexpr std::chrono::seconds kBodyTimeout{20};
inline constexpr std::chrono::seconds kWriteTimeout{30};
inline constexpr std::chrono::seconds kShutdownGrace{2};
// One receive answer carries at most this many frame bytes; the cursor brings the rest.
inline constexpr std::size_t kMaxRecvBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxHeaderBytes = 16 * 1024;

// Body limits by route: the small routes carry ids and numbers only; a send carries one frame
// in a small envelope; a put carries one item (--max-body-bytes).
inline constexpr std::size_t kSmallBodyBytes = 4 * 1024;
inline constexpr std::size_t kSendEnvelopeBytes = 1024;
// Bodies past this size are checked (signature over every byte, JSON) on the background
// threads, at a lower priority, so one big body does not hold up the small requests queued
// behind it on an event-loop thread.
inline constexpr std::size_t kInlineBodyBytes = 64 * 1024;

// Accepted signatures are remembered for twice the timestamp window (a request is valid from
// skew before to skew after its timestamp); the memory refuses new requests with 503 rather
// than forget early. 4M entries of ~100 bytes.
inline constexpr std::size_t kMaxRememberedSignatures = 4'000'000;

// Keys cost nothing to make, networks do: an address (IPv6: a /64) may hold a 32nd of each
// relay-wide count above (mailboxes, groups, stored bytes, remembered signatures), a /24 or /56
// a 16th, a /48 an 8th. A household or an office holds a few dozen mailboxes; one address
// flooding can no longer keep everyone else from pairing.
inline constexpr std::size_t kNetworkShareDivisor = 32;

// Out of descriptors: stop accepting this long, then try again.
inline constexpr std::chrono::milliseconds kAcceptPause{100};

}  // namespace zilt::relay_server::defaults

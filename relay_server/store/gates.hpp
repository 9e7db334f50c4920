#pragma once
#include <string>

#include "base/clock.hpp"
#include "store/network_shares.hpp"

// What lets a verified request in: kept in this process, or shared through a store by every
// instance of the relay.
namespace zilt::relay_server {

// Remembers accepted signatures so that a captured request cannot be played again. A relay
// with several instances shares one memory.
class ReplayMemory {
  public:
    enum class Outcome { fresh, seen, full };
    virtual ~ReplayMemory() = default;

    // Records `key` until `expires_at` unless it is already there (seen) or no room is left
    // (full), for the relay or for the networks `from` (each holds a share of the room).
    virtual Outcome remember(const std::string& key, Millis expires_at, Millis now,
                             const NetworksPtr& from) = 0;
    // Drops a key again: the request it belongs to was not carried out.
    virtual void forget(const std::string& key) = 0;
    virtual void sweep(Millis now) = 0;
};

// Lets a verified device's request in or not: its signature not seen before (remembered until
// `remember_until`), and a token from the device's rate bucket. A refused request leaves no
// signature remembered. A shared store answers both in one round trip.
class DeviceGate {
  public:
    enum class Outcome { pass, replayed, memory_full, rate_limited };
    virtual ~DeviceGate() = default;
    // `replay_key` empty: the route takes repeats, only the bucket is asked.
    virtual Outcome admit(const std::string& device, const std::string& replay_key,
                          Millis remember_until, Millis now, const NetworksPtr& from) = 0;
    // The request let in was not carried out: its signature may come again. Best effort.
    virtual void forget(const std::string& device, const std::string& replay_key) = 0;
    // Drops what expired by `now` (a shared store expires its own).
    virtual void sweep(Millis now) {}
};

// Token buckets by key (a device key, a source address): `burst` requests at once, refilled at
// `rate` per second.
class RateLimiter {
  public:
    virtual ~RateLimiter() = default;
    // Takes one token; false when the bucket is empty.
    virtual bool allow(const std::string& key, Millis now) = 0;
    // Whether `allow` could pass now, taking nothing. A limiter that cannot tell without a round
    // trip says yes and decides in `allow`.
    virtual bool has_token(const std::string& key, Millis now) { return true; }
    virtual void sweep(Millis now) = 0;
};

}  // namespace zilt::relay_server

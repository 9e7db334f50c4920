#pragma once
#include <array>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

#include "store/gates.hpp"
#include "store/relay_store.hpp"

namespace zilt::relay_server {

// The key under which an accepted request is remembered: a digest of the signing key and the
// signature, so each entry costs a fixed few bytes whatever the header texts were.
std::string replay_key(const std::string& pubkey, const std::string& signature);

// Remembered signatures held in this process, dropped in the order they expire. Each network
// holds a share of the room (NetworkShares), so one network's flood cannot make the relay
// busy for everyone.
class MemoryReplayMemory final : public ReplayMemory {
  public:
    MemoryReplayMemory(std::size_t capacity, std::size_t network_share_divisor);

    Outcome remember(const std::string& key, Millis expires_at, Millis now,
                     const NetworksPtr& from) override;
    void forget(const std::string& key) override;
    void sweep(Millis now) override;

  private:
    struct Entry {
        Millis expires_at;
        std::uint64_t generation;  // tells a key remembered again from its earlier, forgotten entry
        NetworksPtr from;
    };
    struct Queued {
        Millis expires_at;
        std::uint64_t generation;
        std::string key;
    };
    void drop_expired_locked(Millis now);

    const std::size_t capacity_;
    std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
    std::deque<Queued> order_;  // by insertion; expiries rise with the clock
    std::uint64_t next_generation_ = 1;
    NetworkShares by_network_;
};

}  // namespace zilt::relay_server

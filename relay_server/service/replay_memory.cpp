#include "service/replay_memory.hpp"

#include <sodium.h>

namespace zilt::relay_server {

std::string replay_key(const std::string& pubkey, const std::string& signature) {
    // 128 bits: a collision by chance is out of reach, and one made on purpose only refuses the
    // maker's own request.
    unsigned char digest[16];
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, sizeof digest);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(pubkey.data()),
                              pubkey.size());
    const unsigned char separator = '\n';
    crypto_generichash_update(&state, &separator, 1);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(signature.data()),
                              signature.size());
    crypto_generichash_final(&state, digest, sizeof digest);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

MemoryReplayMemory::MemoryReplayMemory(std::size_t capacity, std::size_t network_share_divisor)
    : capacity_(capacity), by_network_(capacity, network_share_divisor) {}

void MemoryReplayMemory::drop_expired_locked(Millis now) {
    while (!order_.empty() && order_.front().expires_at <= now) {
        auto it = entries_.find(order_.front().key);
        // A key forgotten and remembered again has a newer entry further back.
        if (it != entries_.end() && it->second.generation == order_.front().generation) {
            by_network_.give(it->second.from, 1);
            entries_.erase(it);
        }
        order_.pop_front();
    }
}

ReplayMemory::Outcome MemoryReplayMemory::remember(const std::string& key, Millis expires_at,
                                                   Millis now, const NetworksPtr& from) {
    std::lock_guard lock(mutex_);
    drop_expired_locked(now);
    if (auto it = entries_.find(key); it != entries_.end()) {
        if (it->second.expires_at > now) return Outcome::seen;
        by_network_.give(it->second.from, 1);
        entries_.erase(it);
    }
    // Never room made by forgetting a live entry: its request could then be played again.
    if (entries_.size() >= capacity_ || order_.size() >= 2 * capacity_) return Outcome::full;
    if (!by_network_.take(from, 1, entries_.size())) return Outcome::full;
    const std::uint64_t generation = next_generation_++;
    entries_[key] = Entry{expires_at, generation, from};
    order_.push_back(Queued{expires_at, generation, key});
    return Outcome::fresh;
}

void MemoryReplayMemory::forget(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return;
    by_network_.give(it->second.from, 1);
    entries_.erase(it);
}

void MemoryReplayMemory::sweep(Millis now) {
    std::lock_guard lock(mutex_);
    drop_expired_locked(now);
}

}  // namespace zilt::relay_server

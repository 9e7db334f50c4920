#include "replay_memory.hpp"

#include <sodium.h>

namespace zilt::relay_server {

std::string replay_key(const std::string& pubkey, const std::string& signature) {
  // 128 bits: a collision by chance is out of reach, and one made on purpose only refuses the
  // maker's own request.
  unsigned char digest[16];
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, sizeof digest);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(pubkey.data()), pubkey.size());
  // Keeps the boundary between the fields in the digest: "ab" with "c" and "a" with "bc" would
  // otherwise hash alike.
  const unsigned char separator = '\n';
  crypto_generichash_update(&state, &separator, 1);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(signature.data()), signature.size());
  crypto_generichash_final(&state, digest, sizeof digest);
  // Raw bytes that may include zeros, hence the explicit length.
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

MemoryReplayMemory::MemoryReplayMemory(std::size_t capacity) : capacity_(capacity) {}

void MemoryReplayMemory::drop_expired_locked(Millis now) {
  while (!order_.empty() && order_.front().first <= now) {
    auto it = expiry_.find(order_.front().second);
    // A key forgotten and remembered again has a newer entry further back.
    if (it != expiry_.end() && it->second == order_.front().first) expiry_.erase(it);
    order_.pop_front();
  }
}

ReplayMemory::Outcome MemoryReplayMemory::remember(const std::string& key, Millis expires_at, Millis now) {
  std::lock_guard lock(mutex_);
  drop_expired_locked(now);
  if (auto it = expiry_.find(key); it != expiry_.end() && it->second > now) return Outcome::seen;
  if (expiry_.size() >= capacity_ || order_.size() >= 2 * capacity_) return Outcome::full;
  expiry_[key] = expires_at;
  order_.emplace_back(expires_at, key);
  return Outcome::fresh;
}

void MemoryReplayMemory::forget(const std::string& key) {
  std::lock_guard lock(mutex_);
  expiry_.erase(key);
}

void MemoryReplayMemory::sweep(Millis now) {
  std::lock_guard lock(mutex_);
  drop_expired_locked(now);
}

std::size_t MemoryReplayMemory::size() {
  std::lock_guard lock(mutex_);
  return expiry_.size();
}

}  // namespace zilt::relay_server

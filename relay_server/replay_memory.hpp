#pragma once
#include <array>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

#include "store.hpp"

namespace zilt::relay_server {

// The key under which an accepted request is remembered: a digest of the signing key and the
// signature, so each entry costs a fixed few bytes whatever the header texts were.
std::string replay_key(const std::string& pubkey, const std::string& signature);

// Remembered signatures held in this process, dropped in the order they expire.
class MemoryReplayMemory final : public ReplayMemory {
 public:
  explicit MemoryReplayMemory(std::size_t capacity);

  Outcome remember(const std::string& key, Millis expires_at, Millis now) override;
  void forget(const std::string& key) override;
  void sweep(Millis now) override;
  std::size_t size();

 private:
  void drop_expired_locked(Millis now);

  const std::size_t capacity_;
  std::mutex mutex_;
  std::unordered_map<std::string, Millis> expiry_;
  std::deque<std::pair<Millis, std::string>> order_;  // by insertion; expiries rise with the clock
};

}  // namespace zilt::relay_server

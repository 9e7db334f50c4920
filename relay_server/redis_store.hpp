#pragma once
#include <memory>

#include "memory_store.hpp"
#include "redis_pool.hpp"
#include "redis_wakeups.hpp"
#include "store.hpp"

namespace zilt::relay_server {

// State shared by every relay instance pointed at one Redis database. Each operation is one
// Lua script (atomic in Redis); held receives wait in this process and are woken over pub/sub.
// Calls block their thread for one round trip to Redis.
class RedisStore final : public RelayStore {
 public:
  using Log = RedisPool::Log;

  // `clock` judges frame ages on reads, which carry no time of their own.
  RedisStore(StoreLocation location, MemoryStoreLimits limits, std::shared_ptr<const Clock> clock, Log log,
             RedisTimeouts timeouts = {});

  AppendResult append_frame(const std::string& mailbox, std::string frame, Millis now) override;
  FrameBatch read_frames(const std::string& mailbox, std::uint64_t after) override;
  FrameBatch read_or_watch(const std::string& mailbox, std::uint64_t after, Wake wake, WatchId& id) override;
  void cancel_watch(const std::string& mailbox, WatchId id) override;
  void wake_all() override;
  std::size_t watch_count(const std::string& mailbox) override;
  void close_mailbox(const std::string& mailbox) override;
  std::size_t set_presence(const std::string& group, const std::string& device, std::optional<Millis> expires_at,
                           Millis now) override;
  StoreRefusal put_item(const std::string& group, nlohmann::json item, Millis expires_at, Millis now) override;
  nlohmann::json list_items(const std::string& group, Millis now) override;
  void sweep(Millis now) override;

  // A token bucket per key shared by every instance; false when it is empty.
  bool take_token(const std::string& key, double rate_per_sec, double burst, Millis now);
  // True the first time `key` is seen within `ttl`; false for a repeat.
  bool remember_once(const std::string& key, Millis ttl);

  // True once wakes from other instances reach this one.
  bool listening() { return wakeups_.subscribed(); }

 private:
  FrameBatch read(const std::string& mailbox, std::uint64_t after, Millis now);

  const MemoryStoreLimits limits_;
  std::shared_ptr<const Clock> clock_;
  RedisPool pool_;
  RedisWakeups wakeups_;
};

}  // namespace zilt::relay_server

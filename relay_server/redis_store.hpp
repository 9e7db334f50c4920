#pragma once
#include <memory>

#include "memory_store.hpp"
#include "redis_cluster.hpp"
#include "redis_pool.hpp"
#include "redis_wakeups.hpp"
#include "store.hpp"

namespace zilt::relay_server {

// State shared by every relay instance pointed at one Redis database or one Redis Cluster. Each
// operation is one Lua script (atomic in Redis) whose keys share a hash tag (the mailbox or
// group id), so that on a cluster it runs on one node; held receives wait in this process and
// are woken over pub/sub. Calls block their thread for one round trip to Redis.
class RedisStore final : public RelayStore {
 public:
  using Log = RedisPool::Log;

  // `clock` judges frame ages on reads, which carry no time of their own.
  RedisStore(StoreLocation location, StoreLimits limits, std::shared_ptr<const Clock> clock, Log log,
             RedisTimeouts timeouts = {});

  AppendResult append_frame(const std::string& mailbox, SharedText frame, const Owner& owner, Millis now) override;
  FrameBatch read_frames(const std::string& mailbox, std::uint64_t after) override;
  FrameBatch read_or_watch(const std::string& mailbox, std::uint64_t after, Wake wake, WatchId& id) override;
  void cancel_watch(const std::string& mailbox, WatchId id) override;
  void wake_all() override;
  std::size_t watch_count(const std::string& mailbox) override;
  void close_mailbox(const std::string& mailbox) override;
  PresenceResult set_presence(const std::string& group, const Owner& owner, std::optional<Millis> expires_at,
                              Millis now) override;
  StoreRefusal put_item(const std::string& group, SharedText item, const Owner& owner, Millis expires_at,
                        Millis now) override;
  std::vector<SharedText> list_items(const std::string& group, Millis now) override;
  void sweep(Millis now) override;
  // Redis keeps its own account (INFO memory); its maxmemory is the byte budget.
  std::size_t stored_bytes() override { return 0; }

  // A token bucket per key shared by every instance; false when it is empty.
  bool take_token(const std::string& key, double rate_per_sec, double burst, Millis now);
  // True the first time `key` is seen within `ttl`; false for a repeat.
  bool remember_once(const std::string& key, Millis ttl);
  void forget_key(const std::string& key);

  // True once wakes from other instances reach this one.
  bool listening() { return wakeups_->subscribed(); }

 private:
  RedisStore(StoreLimits limits, std::shared_ptr<const Clock> clock, std::shared_ptr<RedisCluster> cluster,
             const StoreLocation& location, RedisTimeouts timeouts, Log log);
  FrameBatch read(const std::string& mailbox, std::uint64_t after, Millis now);
  // Where a change to the mailbox is announced, and with which command.
  std::string wake_channel(const std::string& mailbox) const;

  const StoreLimits limits_;
  std::shared_ptr<const Clock> clock_;
  std::shared_ptr<RedisClient> redis_;
  std::unique_ptr<RedisWakeups> wakeups_;
};

// Accepted signatures remembered in the shared database, so that a request captured on its
// way to one instance is refused by every other.
class RedisReplayMemory final : public ReplayMemory {
 public:
  explicit RedisReplayMemory(std::shared_ptr<RedisStore> store) : store_(std::move(store)) {}
  Outcome remember(const std::string& key, Millis expires_at, Millis now, const NetworksPtr& from) override;
  // Best effort: when Redis is away the key simply stays until it expires.
  void forget(const std::string& key) override;
  void sweep(Millis) override {}

 private:
  std::shared_ptr<RedisStore> store_;
};

// Token buckets in the shared database, so a device's allowance is one across instances.
class RedisTokenBuckets final : public RateLimiter {
 public:
  RedisTokenBuckets(std::shared_ptr<RedisStore> store, std::string prefix, double rate_per_sec, double burst)
      : store_(std::move(store)), prefix_(std::move(prefix)), rate_per_sec_(rate_per_sec), burst_(burst) {}
  bool allow(const std::string& key, Millis now) override {
    return store_->take_token(prefix_ + key, rate_per_sec_, burst_, now);
  }
  void sweep(Millis) override {}  // buckets expire in Redis once full again

 private:
  std::shared_ptr<RedisStore> store_;
  const std::string prefix_;
  const double rate_per_sec_, burst_;
};

}  // namespace zilt::relay_server

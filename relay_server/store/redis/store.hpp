#pragma once
#include <memory>

#include "store/gates.hpp"
#include "store/memory_store.hpp"
#include "store/redis/cluster.hpp"
#include "store/redis/pool.hpp"
#include "store/redis/wakeups.hpp"
#include "store/relay_store.hpp"

namespace zilt::relay_server {

// State shared by every relay instance pointed at one Redis database or one Redis Cluster. Each
// operation is one Lua script (atomic in Redis) whose keys share a hash tag (the mailbox or
// group id), so that on a cluster it runs on one node; held receives wait in this process and
// are woken over pub/sub. Calls block their thread for one round trip to Redis.
class RedisStore final : public RelayStore {
  public:
    using Log = RedisPool::Log;

    // `clock` judges frame ages on reads, which carry no time of their own.
    RedisStore(StoreLocation location, StoreLimits limits, std::shared_ptr<const Clock> clock,
               Log log, RedisTimeouts timeouts = {});

    AppendResult append_frame(const std::string& mailbox, SharedText frame, const Owner& owner,
                              Millis now) override;
    FrameBatch read_frames(const std::string& mailbox, std::uint64_t after) override;
    FrameBatch read_or_watch(const std::string& mailbox, std::uint64_t after, Wake wake,
                             WatchId& id) override;
    void cancel_watch(const std::string& mailbox, WatchId id) override;
    void wake_all() override;
    std::size_t watch_count(const std::string& mailbox) override;
    void close_mailbox(const std::string& mailbox) override;
    PresenceResult set_presence(const std::string& group, const Owner& owner,
                                std::optional<Millis> expires_at, Millis now) override;
    StoreRefusal put_item(const std::string& group, SharedText item, const Owner& owner,
                          Millis expires_at, Millis now) override;
    std::vector<SharedText> list_items(const std::string& group, Millis now) override;
    std::vector<SharedText> list_or_watch(const std::string& group, Millis now,
                                          const ListingIsCurrent& is_current, Wake wake,
                                          WatchId& id) override;
    void cancel_list_watch(const std::string& group, WatchId id) override;
    std::size_t list_watch_count(const std::string& group) override;
    void sweep(Millis now) override;
    // Redis keeps its own account (INFO memory); its maxmemory is the byte budget.
    std::size_t stored_bytes() override { return 0; }

    // The device's rate bucket (shared by every instance) and, unless `replay_key` is empty, its
    // signature remembered for `replay_ttl`: one script, both keys on the device's slot.
    DeviceGate::Outcome admit(const std::string& device, const std::string& replay_key,
                              Millis replay_ttl, double rate_per_sec, double burst, Millis now);
    void forget_replay(const std::string& device, const std::string& replay_key);

    // True once wakes from other instances reach this one.
    bool listening() { return wakeups_->subscribed(); }

  private:
    RedisStore(StoreLimits limits, std::shared_ptr<const Clock> clock,
               std::shared_ptr<RedisCluster> cluster, const StoreLocation& location,
               RedisTimeouts timeouts, Log log);
    // `will_wait`: the caller holds its request for news when there is none, so writes to the
    // mailbox or group publish a wake-up for a while.
    FrameBatch read(const std::string& mailbox, std::uint64_t after, Millis now, bool will_wait);
    std::vector<SharedText> list(const std::string& group, Millis now, bool will_wait);
    // The hold and a margin for the round trips and the timers of the slowest instance.
    Millis wait_mark_ms() const { return limits_.longest_hold_ms + 2'000; }
    // Where a change to the mailbox (or a put to the group of that id) is announced.
    std::string wake_channel(const std::string& id) const;

    const StoreLimits limits_;
    std::shared_ptr<const Clock> clock_;
    const bool cluster_;
    std::shared_ptr<RedisClient> redis_;
    std::unique_ptr<RedisWakeups> wakeups_;
};

// Accepted signatures and per-device rate buckets in the shared database, so that a request
// captured on its way to one instance is refused by every other, and a device's allowance is
// one across instances.
class RedisDeviceGate final : public DeviceGate {
  public:
    RedisDeviceGate(std::shared_ptr<RedisStore> store, double rate_per_sec, double burst)
        : store_(std::move(store)), rate_per_sec_(rate_per_sec), burst_(burst) {}
    Outcome admit(const std::string& device, const std::string& replay_key, Millis remember_until,
                  Millis now, const NetworksPtr&) override {
        return store_->admit(device, replay_key, remember_until - now, rate_per_sec_, burst_, now);
    }
    // Best effort: when Redis is away the signature simply stays remembered until it expires.
    void forget(const std::string& device, const std::string& replay_key) override;

  private:
    std::shared_ptr<RedisStore> store_;
    const double rate_per_sec_, burst_;
};

}  // namespace zilt::relay_server

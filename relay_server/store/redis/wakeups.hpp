#pragma once
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "store/redis/cluster.hpp"
#include "store/redis/pool.hpp"
#include "store/relay_store.hpp"

namespace zilt::relay_server {

// Held receives of this instance, woken by appends and closes made on any instance.
//
// On one Redis every instance subscribes to one pub/sub channel per database and every append
// or close publishes the mailbox id on it from inside its script. On a cluster each slot has a
// shard channel (SPUBLISH stays on the master of the slot and its replicas, where PUBLISH would
// go to every node), and each instance subscribes on every master to the channels of its slots. One
// subscriber connection per instance serves any number of held receives; a blocking stream read per
// waiting mailbox would need a connection per held receive. The price is that each instance hears
// every mailbox's news and drops what nobody here waits for: cheap for a handful of instances.
// Messages published while the subscription was down are lost, so after (re)subscribing every held
// receive is woken to read again.
class RedisWakeups {
  public:
    using Wake = RelayStore::Wake;
    using WatchId = RelayStore::WatchId;

    RedisWakeups(StoreLocation location, RedisTimeouts timeouts, RedisPool::Log log);
    RedisWakeups(std::shared_ptr<RedisCluster> cluster, RedisTimeouts timeouts, RedisPool::Log log);
    ~RedisWakeups();

    // The channel an append or close to a mailbox whose keys are in `slot` publishes on, and the
    // command that does it.
    std::string channel(unsigned slot) const;
    const char* publish_command() const { return cluster_ ? "SPUBLISH" : "PUBLISH"; }

    WatchId add(const std::string& mailbox, Wake wake);
    void cancel(const std::string& mailbox, WatchId id);
    std::size_t count(const std::string& mailbox);
    void wake(const std::string& mailbox);
    void wake_all();

    // True once the subscription is live (tests wait for it before relying on remote wakes).
    bool subscribed();

  private:
    void listen();
    void serve(redisContext* context);
    // A cluster: subscribes on every master, serves until one breaks or the slots move.
    void listen_cluster();
    void serve_cluster(const std::vector<RedisContextPtr>& subscribers, int timeout_ms);
    // A reply read from a subscriber connection; false when the node gave up a slot.
    bool deliver(const redisReply* message);
    void shut_live_locked();
    std::vector<Wake> take_locked(const std::string& mailbox);

    const StoreLocation location_;
    const std::shared_ptr<RedisCluster> cluster_;
    const RedisTimeouts timeouts_;
    RedisPool::Log log_;
    const std::string channel_;

    std::mutex mutex_;
    std::condition_variable stop_signal_;
    std::unordered_map<std::string, std::map<WatchId, Wake>> watchers_;
    WatchId next_ = 1;
    bool stopping_ = false;
    bool subscribed_ = false;
    std::vector<int> live_;  // the subscriber connections, shut down to stop the thread
    int stop_fd_ = -1;       // an eventfd the cluster listener polls beside them
    std::thread thread_;
};

}  // namespace zilt::relay_server

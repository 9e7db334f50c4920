#pragma once
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "redis_pool.hpp"
#include "store.hpp"

namespace zilt::relay_server {

// Held receives of this instance, woken by appends and closes made on any instance.
//
// Every instance subscribes to one pub/sub channel per database and every append or close
// publishes the mailbox id on it from inside its script. One subscriber connection per
// instance serves any number of held receives; a blocking stream read per waiting mailbox
// would need a connection per held receive. The price is that each instance hears every
// mailbox's news and drops what nobody here waits for: cheap for a handful of instances.
// Messages published while the subscription was down are lost, so after (re)subscribing every
// held receive is woken to read again.
class RedisWakeups {
 public:
  using Wake = RelayStore::Wake;
  using WatchId = RelayStore::WatchId;

  RedisWakeups(StoreLocation location, RedisTimeouts timeouts, RedisPool::Log log);
  ~RedisWakeups();

  // The channel appends and closes publish on.
  const std::string& channel() const { return channel_; }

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
  std::vector<Wake> take_locked(const std::string& mailbox);

  const StoreLocation location_;
  const RedisTimeouts timeouts_;
  RedisPool::Log log_;
  const std::string channel_;

  std::mutex mutex_;
  std::condition_variable stop_signal_;
  std::unordered_map<std::string, std::map<WatchId, Wake>> watchers_;
  WatchId next_ = 1;
  bool stopping_ = false;
  bool subscribed_ = false;
  redisContext* live_ = nullptr;  // the subscriber connection, shut down to stop the thread
  std::thread thread_;
};

}  // namespace zilt::relay_server

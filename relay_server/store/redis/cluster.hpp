#pragma once
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "store/redis/pool.hpp"
#include "store/redis/slots.hpp"

namespace zilt::relay_server {

// Commands to a Redis Cluster: each goes to the master serving its key's slot, through one
// connection pool per node. The slot map comes from CLUSTER SLOTS, asked of the known nodes and
// the seeds, and is asked again when a node says MOVED, answers CLUSTERDOWN or cannot be
// reached (a failover moves its slots to a replica). MOVED and ASK are followed at once. While a
// master is away only the requests for its slots are refused.
class RedisCluster final : public RedisClient {
  public:
    using Log = RedisPool::Log;

    RedisCluster(std::vector<ClusterNode> seeds, RedisTimeouts timeouts, Log log,
                 std::chrono::milliseconds refresh_pause = std::chrono::milliseconds(100));

    RedisReplyPtr command(std::string_view key, const std::vector<std::string_view>& args) override;
    RedisReplyPtr eval(const RedisScript& script, const std::vector<std::string_view>& keys,
                       const std::vector<std::string_view>& args) override;

    // The current map, asked for first when none is known yet; null when no node answers.
    std::shared_ptr<const SlotMap> slot_map();
    // Asks the nodes for the map now unless that was done within the refresh pause; true when
    // the map was replaced.
    bool refresh();

  private:
    template <class Send>
    RedisReplyPtr route(unsigned slot, Send send);
    std::shared_ptr<RedisPool> pool_for(const ClusterNode& node);
    bool refresh_locked();  // with refresh_mutex_ held

    const std::vector<ClusterNode> seeds_;
    const RedisTimeouts timeouts_;
    Log log_;
    const std::chrono::milliseconds refresh_pause_;

    std::mutex mutex_;
    std::shared_ptr<const SlotMap> map_;
    std::map<std::pair<std::string, unsigned short>, std::shared_ptr<RedisPool>> pools_;
    std::mutex refresh_mutex_;  // one caller asks at a time; the others go on with the old map
    std::chrono::steady_clock::time_point refreshed_at_{};
};

}  // namespace zilt::relay_server

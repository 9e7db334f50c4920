#pragma once
#include <memory>
#include <vector>

#include "redis_server.hpp"

namespace zilt::relay_server::testing {

// A Redis Cluster on loopback: three masters and three replicas of redis-server, joined by
// `redis-cli --cluster create`, with a short node timeout so a failover takes seconds.
class LocalRedisCluster {
  public:
    // Throws std::runtime_error when the cluster does not form.
    LocalRedisCluster();

    // Every node as a seed, as an operator would list them.
    StoreLocation location() const;
    // Empties every master (replicas follow).
    void flush_all();
    // The port of the master serving `slot` now, from a node that is still up.
    unsigned short master_port(unsigned slot);
    // Whether the master on `port` serves `slot` now, as that node sees it.
    bool serves(unsigned short port, unsigned slot);
    // The ports of the masters serving slots now.
    std::vector<unsigned short> master_ports();
    // Kills the master of `slot` (SIGKILL: no goodbye to the cluster); answers its port.
    unsigned short kill_master_of(unsigned slot);
    // Waits until a replica serves `slot` in place of `old` and every surviving node says so.
    // Answers the new master's port.
    unsigned short await_failover(unsigned slot, unsigned short old);
    // Marks `slot` as moving from its master to the master on `port` (MIGRATING there, IMPORTING
    // here), as a resharding does before it moves the keys.
    void begin_migration(unsigned slot, unsigned short port);
    // Gives `slot` (holding no keys) to the master on `port` at once, as a resharding does.
    void give_slot(unsigned slot, unsigned short port);

  private:
    std::vector<std::unique_ptr<RedisServer>> nodes_;
};

// The one cluster of this test process, formed on first use.
LocalRedisCluster& shared_redis_cluster();

}  // namespace zilt::relay_server::testing

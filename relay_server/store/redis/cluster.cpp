#include "store/redis/cluster.hpp"

#include <algorithm>

namespace zilt::relay_server {
namespace {

std::string_view error_text(const redisReply* reply) {
    return reply->type == REDIS_REPLY_ERROR ? std::string_view(reply->str, reply->len)
                                            : std::string_view{};
}

std::string node_text(const ClusterNode& node) {
    return node.host + ":" + std::to_string(node.port);
}

}  // namespace

RedisCluster::RedisCluster(std::vector<ClusterNode> seeds, RedisTimeouts timeouts, Log log,
                           std::chrono::milliseconds refresh_pause)
    : seeds_(std::move(seeds)),
      timeouts_(timeouts),
      log_(std::move(log)),
      refresh_pause_(refresh_pause) {}

std::shared_ptr<RedisPool> RedisCluster::pool_for(const ClusterNode& node) {
    std::lock_guard lock(mutex_);
    auto& pool = pools_[{node.host, node.port}];
    if (!pool) pool = std::make_shared<RedisPool>(node_location(node), timeouts_, log_);
    return pool;
}

std::shared_ptr<const SlotMap> RedisCluster::slot_map() {
    {
        std::lock_guard lock(mutex_);
        if (map_) return map_;
    }
    {
        // No map yet (the first requests): wait for a refresh under way rather than refuse.
        std::lock_guard refreshing(refresh_mutex_);
        refresh_locked();
    }
    std::lock_guard lock(mutex_);
    return map_;
}

bool RedisCluster::refresh() {
    std::unique_lock refreshing(refresh_mutex_, std::try_to_lock);
    return refreshing && refresh_locked();
}

bool RedisCluster::refresh_locked() {
    const auto now = std::chrono::steady_clock::now();
    std::vector<ClusterNode> candidates;
    {
        std::lock_guard lock(mutex_);
        if (map_ && now - refreshed_at_ < refresh_pause_) return false;
        refreshed_at_ = now;
        if (map_) candidates = map_->nodes();
    }
    // Known masters first (one of them is up to date soonest after a failover), then the seeds,
    // which may name replicas and nodes added since.
    for (const auto& seed : seeds_)
        if (std::find(candidates.begin(), candidates.end(), seed) == candidates.end())
            candidates.push_back(seed);
    for (const auto& node : candidates) {
        try {
            RedisReplyPtr reply = pool_for(node)->exchange({"CLUSTER", "SLOTS"});
            auto map = SlotMap::from_cluster_slots(reply.get(), node);
            if (!map || map->nodes().empty()) {
                log_("[zilt-relay] redis cluster node " + node_text(node) +
                     " gave no usable slot map");
                continue;
            }
            std::lock_guard lock(mutex_);
            map_ = std::make_shared<const SlotMap>(std::move(*map));
            return true;
        } catch (const StoreUnavailable&) {
            // That node is away; ask the next one.
        }
    }
    return false;
}

template <class Send>
RedisReplyPtr RedisCluster::route(unsigned slot, Send send) {
    auto map = slot_map();
    const ClusterNode* owner = map ? map->node_for(slot) : nullptr;
    if (!owner) {
        refresh();
        throw StoreUnavailable("redis cluster: no node serves slot " + std::to_string(slot));
    }
    ClusterNode node = *owner;
    bool asking = false;
    // A slot being moved can send a command on twice (MOVED to the new owner, ASK while it
    // imports).
    for (int hop = 0; hop < 4; ++hop) {
        std::shared_ptr<RedisPool> pool = pool_for(node);
        RedisReplyPtr reply;
        try {
            reply = send(*pool, asking);
        } catch (const RedisUnreachable& e) {
            // Its slots may have gone to a replica. A command that never left may go there now; one
            // that was sent may have run, and is not repeated.
            const bool replaced = refresh();
            auto fresh = replaced && !e.sent ? slot_map() : nullptr;
            const ClusterNode* next = fresh ? fresh->node_for(slot) : nullptr;
            if (!next || *next == node) throw;
            node = *next;
            asking = false;
            continue;
        }
        const std::string_view error = error_text(reply.get());
        if (auto redirect = parse_redirect(error)) {
            if (redirect->moved) refresh();
            node = redirect->node;
            asking = !redirect->moved;
            continue;
        }
        if (error.starts_with("CLUSTERDOWN")) refresh();
        return pool->checked(std::move(reply));
    }
    throw StoreUnavailable("redis cluster: slot " + std::to_string(slot) +
                           " is being moved, try again");
}

RedisReplyPtr RedisCluster::command(std::string_view key,
                                    const std::vector<std::string_view>& args) {
    return route(key_slot(key),
                 [&](RedisPool& pool, bool asking) { return pool.exchange(args, asking); });
}

RedisReplyPtr RedisCluster::eval(const RedisScript& script,
                                 const std::vector<std::string_view>& keys,
                                 const std::vector<std::string_view>& args) {
    // Every script keeps its keys under one hash tag; the first names the slot.
    const unsigned slot = keys.empty() ? 0 : key_slot(keys.front());
    return route(slot, [&](RedisPool& pool, bool asking) {
        return pool.exchange_script(script, keys, args, asking);
    });
}

}  // namespace zilt::relay_server

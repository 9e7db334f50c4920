// The cluster side of RedisWakeups: a subscriber connection per master, polled together.
#include <poll.h>

#include "store/redis/wakeups.hpp"

namespace zilt::relay_server {
namespace {

std::string node_text(const ClusterNode& node) {
    return node.host + ":" + std::to_string(node.port);
}

// Subscribes on `node` to the channel of each slot it serves: one command per slot (a command
// may name channels of one slot only), all written at once. Throws StoreUnavailable.
RedisContextPtr subscribe_node(const ClusterNode& node, const std::vector<std::string>& channels,
                               const RedisTimeouts& timeouts) {
    RedisContextPtr context = connect_redis(node_location(node), timeouts);
    redisContext* c = context.get();
    for (const auto& channel : channels)
        redisAppendCommand(c, "SSUBSCRIBE %b", channel.data(), channel.size());
    for (std::size_t i = 0; i < channels.size(); ++i) {
        void* raw = nullptr;
        if (redisGetReply(c, &raw) != REDIS_OK || !raw)
            throw StoreUnavailable("SSUBSCRIBE failed: " + std::string(c->errstr));
        RedisReplyPtr reply(static_cast<redisReply*>(raw));
        // A slot that moved meanwhile answers MOVED: the map is stale, start over.
        if (reply->type == REDIS_REPLY_ERROR)
            throw StoreUnavailable("SSUBSCRIBE: " + std::string(reply->str, reply->len));
    }
    // Messages may be minutes apart: the subscriber waits without a time limit.
    redisSetTimeout(c, timeval{0, 0});
    return context;
}

}  // namespace

void RedisWakeups::listen_cluster() {
    auto backoff = timeouts_.first_retry;
    bool reported = false;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        std::vector<RedisContextPtr> subscribers;
        std::string trouble;
        std::shared_ptr<const SlotMap> map = cluster_->slot_map();
        if (!map) trouble = "no node gave a slot map";
        for (const ClusterNode& node : map ? map->nodes() : std::vector<ClusterNode>{}) {
            std::vector<std::string> channels;
            for (unsigned slot : map->slots_of(node)) channels.push_back(channel(slot));
            try {
                subscribers.push_back(subscribe_node(node, channels, timeouts_));
            } catch (const StoreUnavailable& e) {
                trouble = node_text(node) + ": " + e.what();
            }
        }
        const bool complete = trouble.empty();
        if (!complete && !reported)
            log_("[zilt-relay] redis cluster wake-ups incomplete (" + trouble + "); retrying");
        reported = !complete;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            for (const auto& s : subscribers) live_.push_back(s->fd);
            subscribed_ = complete;
        }
        try {
            wake_all();  // anything published while we were not listening
            // Until a node breaks or gives up a slot; while some master is missing, until the next
            // try.
            serve_cluster(subscribers, complete ? -1 : static_cast<int>(backoff.count()));
        } catch (const std::exception& e) {
            log_(std::string("[zilt-relay] redis cluster wake-ups: ") + e.what() +
                 "; reconnecting");
        }
        {
            std::lock_guard lock(mutex_);
            live_.clear();
            subscribed_ = false;
        }
        backoff = complete ? timeouts_.first_retry : std::min(backoff * 2, timeouts_.max_retry);
        // A failover or a moved slot: ask for the map again, after a pause so a node that keeps
        // breaking cannot make this a busy loop.
        std::unique_lock lock(mutex_);
        if (stop_signal_.wait_for(lock, timeouts_.first_retry, [this] { return stopping_; }))
            return;
        lock.unlock();
        cluster_->refresh();
    }
}

void RedisWakeups::serve_cluster(const std::vector<RedisContextPtr>& subscribers, int timeout_ms) {
    std::vector<pollfd> fds;
    for (const auto& s : subscribers) fds.push_back(pollfd{s->fd, POLLIN, 0});
    fds.push_back(pollfd{stop_fd_, POLLIN, 0});
    for (;;) {
        const int ready = ::poll(fds.data(), fds.size(), timeout_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || fds.back().revents) return;
        for (std::size_t i = 0; i < subscribers.size(); ++i) {
            if (!fds[i].revents) continue;
            redisContext* c = subscribers[i].get();
            if (redisBufferRead(c) != REDIS_OK) {
                std::lock_guard lock(mutex_);
                if (!stopping_)
                    log_(std::string("[zilt-relay] redis cluster wake-up channel lost: ") +
                         c->errstr);
                return;
            }
            for (;;) {
                void* raw = nullptr;
                if (redisGetReplyFromReader(c, &raw) != REDIS_OK) return;
                if (!raw) break;
                RedisReplyPtr message(static_cast<redisReply*>(raw));
                if (!deliver(message.get()))
                    return;  // its slot moved: subscribe afresh by the new map
            }
        }
    }
}

}  // namespace zilt::relay_server

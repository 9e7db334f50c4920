#include "store/redis/wakeups.hpp"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zilt::relay_server {
namespace {

void call_all(std::vector<RelayStore::Wake>& wakes) {
    for (auto& wake : wakes) wake();
}

}  // namespace

RedisWakeups::RedisWakeups(StoreLocation location, RedisTimeouts timeouts, RedisPool::Log log)
    : location_(std::move(location)),
      timeouts_(timeouts),
      log_(std::move(log)),
      channel_("zilt:wake:" +
               std::to_string(location_.db)) {  // pub/sub ignores the database number
    thread_ = std::thread([this] { listen(); });
}

RedisWakeups::RedisWakeups(std::shared_ptr<RedisCluster> cluster, RedisTimeouts timeouts,
                           RedisPool::Log log)
    : cluster_(std::move(cluster)), timeouts_(timeouts), log_(std::move(log)) {
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_fd_ < 0) throw std::runtime_error("eventfd failed");
    thread_ = std::thread([this] { listen_cluster(); });
}

RedisWakeups::~RedisWakeups() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        shut_live_locked();  // ends the blocking reads
        if (stop_fd_ >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] auto written = ::write(stop_fd_, &one, sizeof one);
        }
    }
    stop_signal_.notify_all();
    thread_.join();
    if (stop_fd_ >= 0) ::close(stop_fd_);
}

void RedisWakeups::shut_live_locked() {
    for (int fd : live_) ::shutdown(fd, SHUT_RDWR);
}

std::string RedisWakeups::channel(unsigned slot) const {
    if (!cluster_) return channel_;
    return "zilt:wake:{" + slot_tag(slot) + "}";
}

RedisWakeups::WatchId RedisWakeups::add(const std::string& mailbox, Wake wake) {
    std::lock_guard lock(mutex_);
    const WatchId id = next_++;
    watchers_[mailbox].emplace(id, std::move(wake));
    return id;
}

void RedisWakeups::cancel(const std::string& mailbox, WatchId id) {
    std::lock_guard lock(mutex_);
    auto it = watchers_.find(mailbox);
    if (it == watchers_.end()) return;
    it->second.erase(id);
    if (it->second.empty()) watchers_.erase(it);
}

std::size_t RedisWakeups::count(const std::string& mailbox) {
    std::lock_guard lock(mutex_);
    auto it = watchers_.find(mailbox);
    return it == watchers_.end() ? 0 : it->second.size();
}

std::vector<RedisWakeups::Wake> RedisWakeups::take_locked(const std::string& mailbox) {
    std::vector<Wake> wakes;
    auto it = watchers_.find(mailbox);
    if (it == watchers_.end()) return wakes;
    for (auto& [id, wake] : it->second) wakes.push_back(std::move(wake));
    watchers_.erase(it);
    return wakes;
}

void RedisWakeups::wake(const std::string& mailbox) {
    std::vector<Wake> wakes;
    {
        std::lock_guard lock(mutex_);
        wakes = take_locked(mailbox);
    }
    call_all(wakes);
}

void RedisWakeups::wake_all() {
    std::vector<Wake> wakes;
    {
        std::lock_guard lock(mutex_);
        for (auto& [mailbox, byid] : watchers_)
            for (auto& [id, wake] : byid) wakes.push_back(std::move(wake));
        watchers_.clear();
    }
    call_all(wakes);
}

bool RedisWakeups::subscribed() {
    std::lock_guard lock(mutex_);
    return subscribed_;
}

void RedisWakeups::listen() {
    auto backoff = timeouts_.first_retry;
    bool reported = false;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        RedisContextPtr context;
        try {
            context = connect_redis(location_, timeouts_);
            // Messages may be minutes apart: the subscriber waits without a time limit.
            redisSetTimeout(context.get(), timeval{0, 0});
            RedisReplyPtr reply(static_cast<redisReply*>(
                redisCommand(context.get(), "SUBSCRIBE %b", channel_.data(), channel_.size())));
            if (!reply) throw StoreUnavailable("SUBSCRIBE failed: " + std::string(context->errstr));
            if (reply->type == REDIS_REPLY_ERROR)
                throw StoreUnavailable("SUBSCRIBE: " + std::string(reply->str, reply->len));
        } catch (const StoreUnavailable& e) {
            if (!reported)
                log_(std::string("[zilt-relay] redis wake-up channel lost: ") + e.what() +
                     "; reconnecting");
            reported = true;
            std::unique_lock lock(mutex_);
            stop_signal_.wait_for(lock, backoff, [this] { return stopping_; });
            backoff = std::min(backoff * 2, timeouts_.max_retry);
            continue;
        }
        backoff = timeouts_.first_retry;
        reported = false;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            live_ = {context.get()->fd};
            subscribed_ = true;
        }
        try {
            wake_all();  // anything published while we were not listening
            serve(context.get());
        } catch (const std::exception& e) {
            // A wake that could not be posted (out of memory): this thread must not end, or no
            // wake from another instance would reach this one again.
            log_(std::string("[zilt-relay] redis wake-up channel: ") + e.what() + "; reconnecting");
        }
        std::lock_guard lock(mutex_);
        live_.clear();
        subscribed_ = false;
    }
}

void RedisWakeups::serve(redisContext* context) {
    for (;;) {
        void* raw = nullptr;
        if (redisGetReply(context, &raw) != REDIS_OK) {
            std::lock_guard lock(mutex_);
            if (!stopping_)
                log_(std::string("[zilt-relay] redis wake-up channel lost: ") + context->errstr +
                     "; reconnecting");
            return;
        }
        RedisReplyPtr reply(static_cast<redisReply*>(raw));
        deliver(reply.get());
    }
}

bool RedisWakeups::deliver(const redisReply* message) {
    // ["message" or "smessage", channel, mailbox id]; ["sunsubscribe", channel, count] when the
    // node no longer serves the channel's slot.
    if (!message || message->type != REDIS_REPLY_ARRAY || message->elements != 3 ||
        message->element[0]->type != REDIS_REPLY_STRING)
        return true;
    const std::string_view kind(message->element[0]->str, message->element[0]->len);
    if (kind == "sunsubscribe") return false;
    const redisReply* payload = message->element[2];
    if ((kind == "message" || kind == "smessage") && payload->type == REDIS_REPLY_STRING)
        wake(std::string(payload->str, payload->len));
    return true;
}

}  // namespace zilt::relay_server

#include "store/redis/pool.hpp"

#include <openssl/sha.h>

#include <cstdio>

#include "base/log_text.hpp"
#include "store/relay_store.hpp"

namespace zilt::relay_server {
namespace {

timeval to_timeval(std::chrono::milliseconds ms) {
    return timeval{static_cast<time_t>(ms.count() / 1000),
                   static_cast<suseconds_t>((ms.count() % 1000) * 1000)};
}

std::string context_error(const redisContext* context) {
    if (!context) return "out of memory";
    return context->errstr[0] ? std::string(context->errstr) : "connection failed";
}

bool is_error(const redisReply* reply, std::string_view prefix) {
    return reply && reply->type == REDIS_REPLY_ERROR &&
           std::string_view(reply->str, reply->len).starts_with(prefix);
}

}  // namespace

RedisScript::RedisScript(std::string text) : source(std::move(text)) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(source.data()), source.size(), digest);
    char hex[3];
    for (unsigned char byte : digest) {
        std::snprintf(hex, sizeof hex, "%02x", byte);
        sha1 += hex;
    }
}

RedisContextPtr connect_redis(const StoreLocation& location, const RedisTimeouts& timeouts) {
    RedisContextPtr context(redisConnectWithTimeout(location.host.c_str(), location.port,
                                                    to_timeval(timeouts.connect)));
    if (!context || context->err)
        throw StoreUnavailable("cannot connect: " + context_error(context.get()));
    if (redisSetTimeout(context.get(), to_timeval(timeouts.command)) != REDIS_OK)
        throw StoreUnavailable("cannot set time limits: " + context_error(context.get()));
    redisEnableKeepAlive(context.get());
    const std::string db = std::to_string(location.db);
    RedisReplyPtr reply(
        static_cast<redisReply*>(redisCommand(context.get(), "SELECT %s", db.c_str())));
    if (!reply) throw StoreUnavailable("SELECT failed: " + context_error(context.get()));
    if (reply->type == REDIS_REPLY_ERROR)
        throw StoreUnavailable("SELECT " + db + ": " + std::string(reply->str, reply->len));
    return context;
}

RedisPool::RedisPool(StoreLocation location, RedisTimeouts timeouts, Log log)
    : location_(std::move(location)), timeouts_(timeouts), log_(std::move(log)) {}

RedisContextPtr RedisPool::acquire() {
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            RedisContextPtr context = std::move(idle_.back());
            idle_.pop_back();
            return context;
        }
        if (down_) {
            const auto now = Clock::now();
            if (now < retry_at_) throw RedisUnreachable("redis unreachable, reconnecting", false);
            // One caller probes; the others keep being refused until it has an answer.
            retry_at_ = now + timeouts_.connect + timeouts_.command;
        }
    }
    RedisContextPtr context;
    try {
        context = connect_redis(location_, timeouts_);
    } catch (const StoreUnavailable& e) {
        failed(e.what(), false);
    }
    std::lock_guard lock(mutex_);
    if (down_) {
        down_ = false;
        backoff_ = std::chrono::milliseconds(0);
        log_("[zilt-relay] redis at " + location_.describe() + " reachable again");
    }
    return context;
}

void RedisPool::release(RedisContextPtr context) {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(context));
}

void RedisPool::failed(const std::string& reason, bool sent) {
    std::vector<RedisContextPtr> stale;
    {
        std::lock_guard lock(mutex_);
        // The other idle connections went the same way; drop them rather than fail on each in turn.
        stale.swap(idle_);
        if (!down_)
            log_("[zilt-relay] redis at " + location_.describe() + " unreachable (" + reason +
                 "); answering 503 and reconnecting");
        down_ = true;
        backoff_ = backoff_.count() == 0 ? timeouts_.first_retry
                                         : std::min(backoff_ * 2, timeouts_.max_retry);
        retry_at_ = Clock::now() + backoff_;
    }
    throw RedisUnreachable(reason, sent);
}

RedisReplyPtr RedisPool::exchange(const std::vector<std::string_view>& args, bool asking) {
    std::vector<const char*> argv;
    std::vector<std::size_t> lengths;
    argv.reserve(args.size());
    lengths.reserve(args.size());
    for (auto arg : args) {
        argv.push_back(arg.data());
        lengths.push_back(arg.size());
    }
    RedisContextPtr context = acquire();
    redisContext* c = context.get();
    // Both go out in one write and come back in one read.
    if (asking) redisAppendCommand(c, "ASKING");
    redisAppendCommandArgv(c, static_cast<int>(args.size()), argv.data(), lengths.data());
    void* raw = nullptr;
    if (asking) {
        if (redisGetReply(c, &raw) != REDIS_OK)
            failed(context_error(c), true);  // the connection is closed with `context`
        freeReplyObject(raw);
        raw = nullptr;
    }
    if (redisGetReply(c, &raw) != REDIS_OK || !raw) failed(context_error(c), true);
    release(std::move(context));
    return RedisReplyPtr(static_cast<redisReply*>(raw));
}

RedisReplyPtr RedisPool::checked(RedisReplyPtr reply) {
    if (reply->type != REDIS_REPLY_ERROR) return reply;
    const std::string text(reply->str, reply->len);
    // Within a script the refusal comes wrapped in the script's error, so look inside it too.
    if (is_error(reply.get(), "OOM") || text.find("OOM command not allowed") != std::string::npos)
        throw RedisOutOfMemory(text);
    // Loading its files after a restart, or otherwise not serving: the data is out of reach for
    // now.
    const bool passing = is_error(reply.get(), "LOADING") || is_error(reply.get(), "MASTERDOWN") ||
                         is_error(reply.get(), "BUSY") || is_error(reply.get(), "TRYAGAIN") ||
                         is_error(reply.get(), "CLUSTERDOWN");
    if (!passing)
        log_("[zilt-relay] redis at " + location_.describe() +
             " answered an error: " + log_text(text));
    throw StoreUnavailable("redis: " + text);
}

RedisReplyPtr RedisPool::exchange_script(const RedisScript& script,
                                         const std::vector<std::string_view>& keys,
                                         const std::vector<std::string_view>& args, bool asking) {
    const std::string key_count = std::to_string(keys.size());
    std::vector<std::string_view> argv{"EVALSHA", script.sha1, key_count};
    argv.insert(argv.end(), keys.begin(), keys.end());
    argv.insert(argv.end(), args.begin(), args.end());
    RedisReplyPtr reply = exchange(argv, asking);
    if (is_error(reply.get(), "NOSCRIPT")) {
        argv[0] = "EVAL";
        argv[1] = script.source;
        reply = exchange(argv, asking);
    }
    return reply;
}

}  // namespace zilt::relay_server

#pragma once
#include <hiredis/hiredis.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "store/relay_store.hpp"
#include "store/store_url.hpp"

namespace zilt::relay_server {

struct RedisReplyFree {
    void operator()(redisReply* reply) const { freeReplyObject(reply); }
};
using RedisReplyPtr = std::unique_ptr<redisReply, RedisReplyFree>;

struct RedisContextFree {
    void operator()(redisContext* context) const { redisFree(context); }
};
using RedisContextPtr = std::unique_ptr<redisContext, RedisContextFree>;

// Redis refused a write for want of memory (its maxmemory with the noeviction policy is the
// shared relay's byte budget).
using RedisOutOfMemory = StoreFull;

// The server could not be reached or the connection broke (as opposed to an error answer).
// `sent`: the command may have reached the server, so it may have been carried out.
class RedisUnreachable : public StoreUnavailable {
  public:
    RedisUnreachable(const std::string& what, bool may_have_run)
        : StoreUnavailable(what), sent(may_have_run) {}
    bool sent;
};

// A Lua script run by its SHA-1 digest, sent whole only when the server does not know it yet
// (first use, or after a Redis restart).
struct RedisScript {
    explicit RedisScript(std::string source);
    std::string source;
    std::string sha1;  // lowercase hex
};

// Time limits: a Redis that does not answer must turn into a quick 503, well inside the
// receive hold, not into a hung request.
struct RedisTimeouts {
    std::chrono::milliseconds connect{250};
    std::chrono::milliseconds command{1000};
    std::chrono::milliseconds first_retry{50};
    std::chrono::milliseconds max_retry{2000};
};

// Opens a blocking connection with the time limits set and the database selected; throws
// StoreUnavailable with the reason.
RedisContextPtr connect_redis(const StoreLocation& location, const RedisTimeouts& timeouts);

// Commands to one Redis database or to a cluster; `key` (or the first of `keys`) picks the node
// in a cluster. Both throw RedisOutOfMemory when Redis is full and StoreUnavailable on
// connection trouble or any other error answer: whatever Redis says, the request in hand is
// refused for now and the relay goes on.
class RedisClient {
  public:
    virtual ~RedisClient() = default;
    virtual RedisReplyPtr command(std::string_view key,
                                  const std::vector<std::string_view>& args) = 0;
    virtual RedisReplyPtr eval(const RedisScript& script, const std::vector<std::string_view>& keys,
                               const std::vector<std::string_view>& args) = 0;
};

// Blocking connections to one database, each lent to one caller at a time. After a connection
// fails, every caller is refused at once (StoreUnavailable) until the next attempt is due; the
// pause doubles from `first_retry` up to `max_retry` while Redis stays away.
class RedisPool final : public RedisClient {
  public:
    using Log = std::function<void(std::string_view)>;
    using Clock = std::chrono::steady_clock;

    RedisPool(StoreLocation location, RedisTimeouts timeouts, Log log);

    // One command, arguments binary-safe.
    RedisReplyPtr command(const std::vector<std::string_view>& args) {
        return checked(exchange(args));
    }
    RedisReplyPtr command(std::string_view, const std::vector<std::string_view>& args) override {
        return command(args);
    }
    RedisReplyPtr eval(const RedisScript& script, const std::vector<std::string_view>& keys,
                       const std::vector<std::string_view>& args) override {
        return checked(exchange_script(script, keys, args));
    }

    // One round trip (two for a script the server does not know yet). An error answer is
    // returned, not thrown: a cluster reads its redirects. `asking` sends ASKING first on the same
    // connection. Throws RedisUnreachable when the connection fails.
    RedisReplyPtr exchange(const std::vector<std::string_view>& args, bool asking = false);
    RedisReplyPtr exchange_script(const RedisScript& script,
                                  const std::vector<std::string_view>& keys,
                                  const std::vector<std::string_view>& args, bool asking = false);
    // The answer, or the exception an error answer stands for.
    RedisReplyPtr checked(RedisReplyPtr reply);

    const StoreLocation& location() const { return location_; }

  private:
    RedisContextPtr acquire();
    void release(RedisContextPtr context);
    [[noreturn]] void failed(const std::string& reason, bool sent);

    const StoreLocation location_;
    const RedisTimeouts timeouts_;
    Log log_;
    std::mutex mutex_;
    std::vector<RedisContextPtr> idle_;
    bool down_ = false;
    std::chrono::milliseconds backoff_{0};
    Clock::time_point retry_at_{};
};

}  // namespace zilt::relay_server

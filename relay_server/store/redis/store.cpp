#include "store/redis/store.hpp"

#include <cstdio>
#include <map>
#include <mutex>
#include <tuple>

#include "store/redis/keys.hpp"
#include "store/redis/lua_scripts.hpp"

namespace zilt::relay_server {
namespace {

// The scripts make each store operation one atomic step in Redis (store/redis/scripts/*.lua).
// Times in them are the calling relay's clock (milliseconds), so every instance and the tests'
// manual clock agree on what has expired; Redis key expiry only reclaims the memory of what
// nobody touches any more. One digest per script for the life of the process.
struct Scripts {
    RedisScript append{std::string(redis_lua::kAppend)};
    RedisScript append_charged{std::string(redis_lua::kAppendCharged)};
    RedisScript read{std::string(redis_lua::kRead)};
    RedisScript close{std::string(redis_lua::kClose)};
    RedisScript presence{std::string(redis_lua::kPresence)};
    RedisScript put{std::string(redis_lua::kPut)};
    RedisScript put_charged{std::string(redis_lua::kPutCharged)};
    RedisScript list{std::string(redis_lua::kList)};
    RedisScript admit{std::string(redis_lua::kAdmit)};
    RedisScript charge_networks{std::string(redis_lua::kChargeNetworks)};
    RedisScript refund_networks{std::string(redis_lua::kRefundNetworks)};
    RedisScript charge_new_target{std::string(redis_lua::kChargeNewTarget)};
};

const Scripts& scripts() {
    static const Scripts all;
    return all;
}

// A write and its twin charged to the network ledgers that follow its own keys and arguments.
struct ChargedScript {
    const RedisScript& plain;
    const RedisScript& charged;
};

using redis_keys::frames;
using redis_keys::item_times;
using redis_keys::items;
using redis_keys::mailbox_meta;
using redis_keys::presence;

std::shared_ptr<RedisCluster> cluster_of(const StoreLocation& location,
                                         const RedisTimeouts& timeouts,
                                         const RedisStore::Log& log) {
    return location.cluster ? std::make_shared<RedisCluster>(location.seeds, timeouts, log)
                            : nullptr;
}

// An answer of a shape the scripts never give (another program writing under our keys, a
// proxy in between): the request fails like any other store fault.
std::string text_of(const redisReply* reply) {
    if (reply->type != REDIS_REPLY_STRING) throw StoreUnavailable("redis: unexpected answer type");
    return std::string(reply->str, reply->len);
}

long long integer_of(const redisReply* reply) {
    if (reply->type != REDIS_REPLY_INTEGER) throw StoreUnavailable("redis: unexpected answer type");
    return reply->integer;
}

// Ledger buckets: what a network stored is counted against it until up to this long after it
// expires, and a ledger recounts at most once per bucket.
constexpr Millis kLedgerBucketMs = 15'000;

// What Redis itself spends on a new mailbox (its stream preallocates 4 KiB) and on a new group
// (two lists), beyond what each frame or item costs.
constexpr std::size_t kNewMailboxBytes = 4'864;
constexpr std::size_t kNewGroupBytes = 512;

// A write charged to the source's networks: their ledgers and the charge's arguments. Empty when
// shares are off or the source is unknown.
struct NetworkCharge {
    std::vector<std::string> keys, args;
};

NetworkCharge network_charge(const StoreLimits& limits, const Owner& owner, std::size_t bytes,
                             std::size_t new_target_bytes, Millis expires_at, Millis now) {
    NetworkCharge charge;
    if (limits.network_share_divisor <= 1 || !owner.networks || owner.networks->prefixes.empty())
        return charge;
    charge.keys = redis_keys::network_ledgers(owner.networks->prefixes);
    charge.args = {std::to_string(bytes + defaults::kStoredEntryOverhead),
                   std::to_string(expires_at), std::to_string(now), std::to_string(kLedgerBucketMs),
                   std::to_string(new_target_bytes)};
    for (const auto& prefix : owner.networks->prefixes)
        charge.args.push_back(std::to_string(
            network_share(limits.max_stored_bytes, limits.network_share_divisor, prefix)));
    return charge;
}

// Runs `write` on its `keys` and `args` charged to the source's networks: the script's answer,
// or -1 when a network holds its share. On one Redis that is one script. On a cluster the ledgers
// live on another node: the entry's charge goes first and is given back when the script refuses
// (answers 0), and the new mailbox or group's after the script answers `made_target`; a write
// that failed and may have run keeps its charge until it expires.
long long eval_charged(RedisClient& redis, bool cluster, ChargedScript write,
                       std::vector<std::string_view> keys, std::vector<std::string_view> args,
                       const NetworkCharge& charge, long long made_target) {
    if (charge.keys.empty()) return integer_of(redis.eval(write.plain, keys, args).get());
    std::vector<std::string_view> ledger_keys(charge.keys.begin(), charge.keys.end()),
        ledger_args(charge.args.begin(), charge.args.end());
    if (!cluster) {
        keys.insert(keys.end(), ledger_keys.begin(), ledger_keys.end());
        args.insert(args.end(), ledger_args.begin(), ledger_args.end());
        return integer_of(redis.eval(write.charged, keys, args).get());
    }
    if (integer_of(redis.eval(scripts().charge_networks, ledger_keys, ledger_args).get()) != 1)
        return -1;
    const long long answer = integer_of(redis.eval(write.plain, keys, args).get());
    const RedisScript* after = answer == 0             ? &scripts().refund_networks
                               : answer == made_target ? &scripts().charge_new_target
                                                       : nullptr;
    if (after) {
        try {
            redis.eval(*after, ledger_keys, ledger_args);
        } catch (const StoreUnavailable&) {
            // Best effort: a refund lost leaves the network short of its share a while, a charge
            // lost lets it hold one mailbox or group more; nobody else is touched.
        }
    }
    return answer;
}

}  // namespace

RedisStore::RedisStore(StoreLocation location, StoreLimits limits,
                       std::shared_ptr<const Clock> clock, Log log, RedisTimeouts timeouts)
    : RedisStore(limits, std::move(clock), cluster_of(location, timeouts, log), location, timeouts,
                 log) {}

RedisStore::RedisStore(StoreLimits limits, std::shared_ptr<const Clock> clock,
                       std::shared_ptr<RedisCluster> cluster, const StoreLocation& location,
                       RedisTimeouts timeouts, Log log)
    : limits_(limits),
      clock_(std::move(clock)),
      cluster_(cluster != nullptr),
      redis_(cluster ? std::shared_ptr<RedisClient>(cluster)
                     : std::make_shared<RedisPool>(location, timeouts, log)),
      wakeups_(cluster ? std::make_unique<RedisWakeups>(cluster, timeouts, log)
                       : std::make_unique<RedisWakeups>(location, timeouts, log)) {}

std::string RedisStore::wake_channel(const std::string& id) const {
    return wakeups_->channel(key_slot(id));
}

AppendResult RedisStore::append_frame(const std::string& mailbox, SharedText frame,
                                      const Owner& owner, Millis now) {
    const std::string now_text = std::to_string(now), ttl = std::to_string(limits_.mailbox_ttl_ms),
                      max = std::to_string(limits_.max_frames_per_mailbox),
                      channel = wake_channel(mailbox), frames_key = frames(mailbox),
                      meta_key = mailbox_meta(mailbox),
                      waiting_key = redis_keys::mailbox_waiting(mailbox);
    AppendResult result;
    long long seq = 0;
    try {
        seq = eval_charged(
            *redis_, cluster_, {scripts().append, scripts().append_charged},
            {frames_key, meta_key, waiting_key},
            {*frame, now_text, ttl, max, channel, mailbox, wakeups_->publish_command()},
            network_charge(limits_, owner, frame->size(), kNewMailboxBytes,
                           now + limits_.mailbox_ttl_ms, now),
            /*made_target=*/1);
    } catch (const RedisOutOfMemory&) {
        result.refusal = StoreRefusal::budget_spent;
        return result;
    }
    if (seq < 0) {
        result.refusal = StoreRefusal::network_share;
        return result;
    }
    if (seq == 0) {
        result.refusal = StoreRefusal::mailbox_full;
        return result;
    }
    result.seq = static_cast<std::uint64_t>(seq);
    // Receives held here need not wait for the message to come back from Redis.
    wakeups_->wake(mailbox);
    return result;
}

FrameBatch RedisStore::read(const std::string& mailbox, std::uint64_t after, Millis now,
                            bool will_wait) {
    const std::string after_text = std::to_string(after), now_text = std::to_string(now),
                      ttl = std::to_string(limits_.mailbox_ttl_ms),
                      max = std::to_string(limits_.max_recv_bytes),
                      wait = std::to_string(will_wait ? wait_mark_ms() : 0),
                      frames_key = frames(mailbox), meta_key = mailbox_meta(mailbox),
                      waiting_key = redis_keys::mailbox_waiting(mailbox);
    RedisReplyPtr reply = redis_->eval(scripts().read, {frames_key, meta_key, waiting_key},
                                       {after_text, now_text, ttl, max, wait});
    if (reply->type != REDIS_REPLY_ARRAY || reply->elements % 2 != 1)
        throw StoreUnavailable("redis: unexpected answer to a read");
    FrameBatch batch;
    batch.cursor = static_cast<std::uint64_t>(integer_of(reply->element[0]));
    for (std::size_t i = 1; i < reply->elements; i += 2)
        batch.frames.push_back(
            StoredFrame{static_cast<std::uint64_t>(integer_of(reply->element[i])),
                        share_text(text_of(reply->element[i + 1]))});
    return batch;
}

namespace {
// Registers the wake before reading: a write landing between the read and the registration would
// otherwise go unheard (a wake that fires early only makes the caller read once more). The
// registration stays only while `wait_on` says the result is worth waiting on.
template <class Read, class WaitOn>
auto read_then_watch(RedisWakeups& wakeups, const std::string& name, RedisWakeups::Wake wake,
                     RedisWakeups::WatchId& id, Read read, const WaitOn& wait_on) {
    id = wakeups.add(name, std::move(wake));
    decltype(read()) result;
    try {
        result = read();
    } catch (...) {
        wakeups.cancel(name, id);
        id = 0;
        throw;
    }
    if (!wait_on(result)) {
        wakeups.cancel(name, id);
        id = 0;
    }
    return result;
}
}  // namespace

FrameBatch RedisStore::read_frames(const std::string& mailbox, std::uint64_t after) {
    return read(mailbox, after, clock_->now_ms(), false);
}

FrameBatch RedisStore::read_or_watch(const std::string& mailbox, std::uint64_t after, Wake wake,
                                     WatchId& id) {
    return read_then_watch(
        *wakeups_, mailbox, std::move(wake), id,
        [&] { return read(mailbox, after, clock_->now_ms(), true); },
        [](const FrameBatch& batch) { return batch.frames.empty(); });
}

void RedisStore::cancel_watch(const std::string& mailbox, WatchId id) {
    wakeups_->cancel(mailbox, id);
}

void RedisStore::wake_all() { wakeups_->wake_all(); }

std::size_t RedisStore::watch_count(const std::string& mailbox) { return wakeups_->count(mailbox); }

void RedisStore::close_mailbox(const std::string& mailbox) {
    redis_->eval(scripts().close, {frames(mailbox), mailbox_meta(mailbox)},
                 {wake_channel(mailbox), mailbox, wakeups_->publish_command()});
    wakeups_->wake(mailbox);
}

PresenceResult RedisStore::set_presence(const std::string& group, const Owner& owner,
                                        std::optional<Millis> expires_at, Millis now) {
    const std::string& device = owner.device;
    const std::string expiry = expires_at ? std::to_string(*expires_at) : std::string(),
                      now_text = std::to_string(now),
                      ttl = std::to_string(expires_at ? std::max<Millis>(1, *expires_at - now) : 1),
                      max = std::to_string(limits_.max_presence_per_group);
    RedisReplyPtr reply;
    try {
        reply = redis_->eval(scripts().presence, {presence(group)},
                             {device, expiry, now_text, ttl, max});
    } catch (const RedisOutOfMemory&) {
        return PresenceResult{StoreRefusal::budget_spent, 0};
    }
    const long long count = integer_of(reply.get());
    if (count < 0) return PresenceResult{StoreRefusal::presence_full, 0};
    return PresenceResult{StoreRefusal::none, static_cast<std::size_t>(count)};
}

StoreRefusal RedisStore::put_item(const std::string& group, SharedText item, const Owner& owner,
                                  Millis expires_at, Millis now) {
    const std::string expiry = std::to_string(expires_at), now_text = std::to_string(now),
                      max = std::to_string(limits_.max_items_per_group),
                      ttl = std::to_string(std::max<Millis>(1, expires_at - now)),
                      channel = wake_channel(group), wake = redis_keys::listing_wake(group),
                      items_key = items(group), times_key = item_times(group),
                      waiting_key = redis_keys::listing_waiting(group);
    long long answer = 0;
    try {
        answer = eval_charged(
            *redis_, cluster_, {scripts().put, scripts().put_charged},
            {items_key, times_key, waiting_key},
            {*item, expiry, now_text, max, ttl, channel, wake, wakeups_->publish_command()},
            network_charge(limits_, owner, item->size(), kNewGroupBytes, expires_at, now),
            /*made_target=*/2);
    } catch (const RedisOutOfMemory&) {
        return StoreRefusal::budget_spent;
    }
    if (answer < 0) return StoreRefusal::network_share;
    if (answer == 0) return StoreRefusal::group_full;
    // Listings held here need not wait for the message to come back from Redis.
    wakeups_->wake(wake);
    return StoreRefusal::none;
}

std::vector<SharedText> RedisStore::list_items(const std::string& group, Millis now) {
    return list(group, now, false);
}

std::vector<SharedText> RedisStore::list(const std::string& group, Millis now, bool will_wait) {
    const std::string now_text = std::to_string(now),
                      wait = std::to_string(will_wait ? wait_mark_ms() : 0),
                      items_key = items(group), times_key = item_times(group),
                      waiting_key = redis_keys::listing_waiting(group);
    RedisReplyPtr reply =
        redis_->eval(scripts().list, {items_key, times_key, waiting_key}, {now_text, wait});
    if (reply->type != REDIS_REPLY_ARRAY)
        throw StoreUnavailable("redis: unexpected answer to a listing");
    std::vector<SharedText> list;
    list.reserve(reply->elements);
    for (std::size_t i = 0; i < reply->elements; ++i)
        list.push_back(share_text(text_of(reply->element[i])));
    return list;
}

std::vector<SharedText> RedisStore::list_or_watch(const std::string& group, Millis now,
                                                  const ListingIsCurrent& is_current, Wake wake,
                                                  WatchId& id) {
    return read_then_watch(
        *wakeups_, redis_keys::listing_wake(group), std::move(wake), id,
        [&] { return list(group, now, true); }, is_current);
}

void RedisStore::cancel_list_watch(const std::string& group, WatchId id) {
    wakeups_->cancel(redis_keys::listing_wake(group), id);
}

std::size_t RedisStore::list_watch_count(const std::string& group) {
    return wakeups_->count(redis_keys::listing_wake(group));
}

// Redis expires keys on its own; the scripts drop what has aged inside a key.
void RedisStore::sweep(Millis) {}

DeviceGate::Outcome RedisStore::admit(const std::string& device, const std::string& replay_key,
                                      Millis replay_ttl, double rate_per_sec, double burst,
                                      Millis now) {
    const double rate_per_ms = rate_per_sec / 1000.0;
    const auto refill_ms = static_cast<long long>(burst / rate_per_ms) + 1;
    char rate_text[32];
    std::snprintf(rate_text, sizeof rate_text, "%.17g", rate_per_ms);
    const std::string now_text = std::to_string(now), burst_text = std::to_string(burst),
                      bucket_ttl = std::to_string(refill_ms),
                      replay_ttl_text = replay_key.empty()
                                            ? std::string()
                                            : std::to_string(std::max<Millis>(1, replay_ttl)),
                      bucket = redis_keys::bucket(device),
                      mark = redis_keys::replay_mark(device, replay_key);
    RedisReplyPtr reply =
        redis_->eval(scripts().admit, {bucket, mark},
                     {replay_ttl_text, now_text, rate_text, burst_text, bucket_ttl});
    switch (integer_of(reply.get())) {
        case 1:
            return DeviceGate::Outcome::pass;
        case 2:
            return DeviceGate::Outcome::replayed;
        default:
            return DeviceGate::Outcome::rate_limited;
    }
}

void RedisStore::forget_replay(const std::string& device, const std::string& replay_key) {
    const std::string mark = redis_keys::replay_mark(device, replay_key);
    redis_->command(mark, {"DEL", mark});
}

void RedisDeviceGate::forget(const std::string& device, const std::string& replay_key) {
    try {
        store_->forget_replay(device, replay_key);
    } catch (const std::exception&) {
    }
}

}  // namespace zilt::relay_server

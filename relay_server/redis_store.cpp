#include "redis_store.hpp"

#include <cstdio>
#include <map>
#include <mutex>

#include "redis_keys.hpp"
#include "redis_scripts.hpp"

namespace zilt::relay_server {
namespace {

const RedisScript& script(const char* body, bool trims_mailbox = false) {
  // One digest per script text for the life of the process.
  static std::mutex mutex;
  static std::map<const char*, std::unique_ptr<RedisScript>> scripts;
  std::lock_guard lock(mutex);
  auto& slot = scripts[body];
  if (!slot) slot = std::make_unique<RedisScript>(trims_mailbox ? std::string(redis_lua::kTrimMailbox) + body : body);
  return *slot;
}

using redis_keys::frames;
using redis_keys::item_times;
using redis_keys::items;
using redis_keys::mailbox_meta;
using redis_keys::presence;

std::shared_ptr<RedisCluster> cluster_of(const StoreLocation& location, const RedisTimeouts& timeouts,
                                         const RedisStore::Log& log) {
  return location.cluster ? std::make_shared<RedisCluster>(location.seeds, timeouts, log) : nullptr;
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

}  // namespace

RedisStore::RedisStore(StoreLocation location, StoreLimits limits, std::shared_ptr<const Clock> clock, Log log,
                       RedisTimeouts timeouts)
    : RedisStore(limits, std::move(clock), cluster_of(location, timeouts, log), location, timeouts, log) {}

RedisStore::RedisStore(StoreLimits limits, std::shared_ptr<const Clock> clock, std::shared_ptr<RedisCluster> cluster,
                       const StoreLocation& location, RedisTimeouts timeouts, Log log)
    : limits_(limits),
      clock_(std::move(clock)),
      redis_(cluster ? std::shared_ptr<RedisClient>(cluster) : std::make_shared<RedisPool>(location, timeouts, log)),
      wakeups_(cluster ? std::make_unique<RedisWakeups>(cluster, timeouts, log)
                       : std::make_unique<RedisWakeups>(location, timeouts, log)) {}

std::string RedisStore::wake_channel(const std::string& id) const { return wakeups_->channel(key_slot(id)); }

AppendResult RedisStore::append_frame(const std::string& mailbox, SharedText frame, const Owner&, Millis now) {
  const std::string now_text = std::to_string(now), ttl = std::to_string(limits_.mailbox_ttl_ms),
                    max = std::to_string(limits_.max_frames_per_mailbox);
  AppendResult result;
  RedisReplyPtr reply;
  try {
    reply = redis_->eval(script(redis_lua::kAppend, true), {frames(mailbox), mailbox_meta(mailbox)},
                         {*frame, now_text, ttl, max, wake_channel(mailbox), mailbox, wakeups_->publish_command()});
  } catch (const RedisOutOfMemory&) {
    result.refusal = StoreRefusal::budget_spent;
    return result;
  }
  const long long seq = integer_of(reply.get());
  if (seq <= 0) {
    result.refusal = StoreRefusal::mailbox_full;
    return result;
  }
  result.seq = static_cast<std::uint64_t>(seq);
  // Receives held here need not wait for the message to come back from Redis.
  wakeups_->wake(mailbox);
  return result;
}

FrameBatch RedisStore::read(const std::string& mailbox, std::uint64_t after, Millis now) {
  const std::string after_text = std::to_string(after), now_text = std::to_string(now),
                    ttl = std::to_string(limits_.mailbox_ttl_ms), max = std::to_string(limits_.max_recv_bytes);
  RedisReplyPtr reply = redis_->eval(script(redis_lua::kRead, true), {frames(mailbox), mailbox_meta(mailbox)},
                                     {after_text, now_text, ttl, max});
  if (reply->type != REDIS_REPLY_ARRAY || reply->elements % 2 != 1)
    throw StoreUnavailable("redis: unexpected answer to a read");
  FrameBatch batch;
  batch.cursor = static_cast<std::uint64_t>(integer_of(reply->element[0]));
  for (std::size_t i = 1; i < reply->elements; i += 2)
    batch.frames.push_back(StoredFrame{static_cast<std::uint64_t>(integer_of(reply->element[i])),
                                       share_text(text_of(reply->element[i + 1]))});
  return batch;
}

namespace {
// Registers the wake before reading: a write landing between the read and the registration would
// otherwise go unheard (a wake that fires early only makes the caller read once more). The
// registration stays only while `wait_on` says the result is worth waiting on.
template <class Read, class WaitOn>
auto read_then_watch(RedisWakeups& wakeups, const std::string& name, RedisWakeups::Wake wake, RedisWakeups::WatchId& id,
                     Read read, const WaitOn& wait_on) {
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
  return read(mailbox, after, clock_->now_ms());
}

FrameBatch RedisStore::read_or_watch(const std::string& mailbox, std::uint64_t after, Wake wake, WatchId& id) {
  return read_then_watch(
      *wakeups_, mailbox, std::move(wake), id, [&] { return read_frames(mailbox, after); },
      [](const FrameBatch& batch) { return batch.frames.empty(); });
}

void RedisStore::cancel_watch(const std::string& mailbox, WatchId id) { wakeups_->cancel(mailbox, id); }

void RedisStore::wake_all() { wakeups_->wake_all(); }

std::size_t RedisStore::watch_count(const std::string& mailbox) { return wakeups_->count(mailbox); }

void RedisStore::close_mailbox(const std::string& mailbox) {
  redis_->eval(script(redis_lua::kClose), {frames(mailbox), mailbox_meta(mailbox)},
               {wake_channel(mailbox), mailbox, wakeups_->publish_command()});
  wakeups_->wake(mailbox);
}

PresenceResult RedisStore::set_presence(const std::string& group, const Owner& owner, std::optional<Millis> expires_at,
                                        Millis now) {
  const std::string& device = owner.device;
  const std::string expiry = expires_at ? std::to_string(*expires_at) : std::string(), now_text = std::to_string(now),
                    ttl = std::to_string(expires_at ? std::max<Millis>(1, *expires_at - now) : 1),
                    max = std::to_string(limits_.max_presence_per_group);
  RedisReplyPtr reply;
  try {
    reply = redis_->eval(script(redis_lua::kPresence), {presence(group)}, {device, expiry, now_text, ttl, max});
  } catch (const RedisOutOfMemory&) {
    return PresenceResult{StoreRefusal::budget_spent, 0};
  }
  const long long count = integer_of(reply.get());
  if (count < 0) return PresenceResult{StoreRefusal::presence_full, 0};
  return PresenceResult{StoreRefusal::none, static_cast<std::size_t>(count)};
}

StoreRefusal RedisStore::put_item(const std::string& group, SharedText item, const Owner&, Millis expires_at,
                                  Millis now) {
  const std::string expiry = std::to_string(expires_at), now_text = std::to_string(now),
                    max = std::to_string(limits_.max_items_per_group),
                    ttl = std::to_string(std::max<Millis>(1, expires_at - now));
  try {
    const std::string wake = redis_keys::listing_wake(group);
    RedisReplyPtr reply =
        redis_->eval(script(redis_lua::kPut), {items(group), item_times(group)},
                     {*item, expiry, now_text, max, ttl, wake_channel(group), wake, wakeups_->publish_command()});
    if (integer_of(reply.get()) != 1) return StoreRefusal::group_full;
    // Listings held here need not wait for the message to come back from Redis.
    wakeups_->wake(wake);
    return StoreRefusal::none;
  } catch (const RedisOutOfMemory&) {
    return StoreRefusal::budget_spent;
  }
}

std::vector<SharedText> RedisStore::list_items(const std::string& group, Millis now) {
  const std::string now_text = std::to_string(now);
  RedisReplyPtr reply = redis_->eval(script(redis_lua::kList), {items(group), item_times(group)}, {now_text});
  if (reply->type != REDIS_REPLY_ARRAY) throw StoreUnavailable("redis: unexpected answer to a listing");
  std::vector<SharedText> list;
  list.reserve(reply->elements);
  for (std::size_t i = 0; i < reply->elements; ++i) list.push_back(share_text(text_of(reply->element[i])));
  return list;
}

std::vector<SharedText> RedisStore::list_or_watch(const std::string& group, Millis now,
                                                  const ListingIsCurrent& is_current, Wake wake, WatchId& id) {
  return read_then_watch(
      *wakeups_, redis_keys::listing_wake(group), std::move(wake), id, [&] { return list_items(group, now); },
      is_current);
}

void RedisStore::cancel_list_watch(const std::string& group, WatchId id) {
  wakeups_->cancel(redis_keys::listing_wake(group), id);
}

std::size_t RedisStore::list_watch_count(const std::string& group) {
  return wakeups_->count(redis_keys::listing_wake(group));
}

// Redis expires keys on its own; the scripts drop what has aged inside a key.
void RedisStore::sweep(Millis) {}

DeviceGate::Outcome RedisStore::admit(const std::string& device, const std::string& replay_key, Millis replay_ttl,
                                      double rate_per_sec, double burst, Millis now) {
  const double rate_per_ms = rate_per_sec / 1000.0;
  const auto refill_ms = static_cast<long long>(burst / rate_per_ms) + 1;
  char rate_text[32];
  std::snprintf(rate_text, sizeof rate_text, "%.17g", rate_per_ms);
  const std::string now_text = std::to_string(now), burst_text = std::to_string(burst),
                    bucket_ttl = std::to_string(refill_ms),
                    replay_ttl_text =
                        replay_key.empty() ? std::string() : std::to_string(std::max<Millis>(1, replay_ttl)),
                    bucket = redis_keys::bucket(device), mark = redis_keys::replay_mark(device, replay_key);
  RedisReplyPtr reply = redis_->eval(script(redis_lua::kAdmit), {bucket, mark},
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

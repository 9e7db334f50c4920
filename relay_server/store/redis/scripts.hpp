#pragma once
// Lua scripts that make each store operation one atomic step in Redis. Times are the calling
// relay's clock (milliseconds), so every instance and the tests' manual clock agree on what has
// expired; Redis key expiry only reclaims the memory of what nobody touches any more.
//
// Keys per mailbox: "zilt:mf:{TAG}ID" a stream of frames with ids "SEQ-0" and fields f (text) and
// t (stored at); "zilt:mm:{TAG}ID" a hash with n (last seq) and t (last append); "zilt:mw:{TAG}ID"
// present while some instance may hold a receive on it.
// Keys per group: "zilt:ip:{TAG}ID" and "zilt:it:{TAG}ID" two lists in step, the item texts and their
// expiry times; "zilt:pr:{TAG}ID" a sorted set of device keys scored by their mark's expiry;
// "zilt:lw:{TAG}ID" present while some instance may hold a listing of it.
// A write publishes its wake-up only while such a mark is there: every instance hears every
// message, and most writes have nobody waiting.
// TAG names the id's cluster slot (slot_tag), so one script's keys share a node.

namespace zilt::relay_server::redis_lua {

// Marks that a receive or listing may wait on `key`'s news for `ms` (real time, as Redis keeps
// it). Copied in front of the scripts that read.
inline constexpr const char* kMarkWaiting = R"lua(
local function mark_waiting(key, ms)
  if tonumber(redis.call('PTTL', key)) < ms then redis.call('SET', key, '1', 'PX', ms) end
end
)lua";

// Drops frames older than the mailbox lifetime, then the mailbox itself once it is empty and
// idle for as long. Copied in front of the scripts that need it.
inline constexpr const char* kTrimMailbox = R"lua(
local function trim_mailbox(frames, meta, now, ttl)
  local oldest = now - ttl
  while true do
    local first = redis.call('XRANGE', frames, '-', '+', 'COUNT', 1)
    -- A fresh first frame: nothing to drop, and the mailbox is not idle (one call, the usual case).
    if #first > 0 and tonumber(first[1][2][4]) > oldest then return end
    if #first == 0 then break end
    redis.call('XDEL', frames, first[1][1])
  end
  local last = redis.call('HGET', meta, 't')
  if last and tonumber(last) <= oldest then redis.call('DEL', frames, meta) end
end
)lua";

// KEYS frames, meta, waiting mark. ARGV frame, now, ttl, max frames, channel, mailbox id, publish
// command (SPUBLISH on a cluster).
// Answers the new seq, or 0 when the mailbox is full.
inline constexpr const char* kAppend = R"lua(
local now, ttl = tonumber(ARGV[2]), tonumber(ARGV[3])
trim_mailbox(KEYS[1], KEYS[2], now, ttl)
if redis.call('XLEN', KEYS[1]) >= tonumber(ARGV[4]) then return 0 end
local seq = redis.call('HINCRBY', KEYS[2], 'n', 1)
redis.call('HSET', KEYS[2], 't', ARGV[2])
redis.call('XADD', KEYS[1], seq .. '-0', 'f', ARGV[1], 't', ARGV[2])
redis.call('PEXPIRE', KEYS[1], ttl)
redis.call('PEXPIRE', KEYS[2], ttl)
if redis.call('EXISTS', KEYS[3]) == 1 then redis.call(ARGV[7], ARGV[5], ARGV[6]) end
return seq
)lua";

// KEYS frames, meta, waiting mark. ARGV after, now, ttl, max bytes, how long the caller may wait
// for news when there is none ('0': it does not).
// Answers {cursor, seq, frame, seq, frame, ...}. An `after` beyond the last seq belongs to an
// earlier mailbox of that name and reads from the start. At least one frame is answered, so a
// reader never stalls behind a large one.
inline constexpr const char* kRead = R"lua(
local now, ttl = tonumber(ARGV[2]), tonumber(ARGV[3])
trim_mailbox(KEYS[1], KEYS[2], now, ttl)
local last = tonumber(redis.call('HGET', KEYS[2], 'n') or '0')
local after = tonumber(ARGV[1])
if after > last then after = 0 end
local out = {after}
local bytes, max = 0, tonumber(ARGV[4])
local start = string.format('%d', after + 1)
while true do
  local batch = redis.call('XRANGE', KEYS[1], start, '+', 'COUNT', 64)
  for _, entry in ipairs(batch) do
    local frame = entry[2][2]
    if #out > 1 and bytes + #frame > max then return out end
    bytes = bytes + #frame
    local seq = tonumber(string.match(entry[1], '^%d+'))
    out[1] = seq
    out[#out + 1] = seq
    out[#out + 1] = frame
  end
  if #batch < 64 then
    if #out == 1 and ARGV[5] ~= '0' then mark_waiting(KEYS[3], tonumber(ARGV[5])) end
    return out
  end
  start = '(' .. batch[#batch][1]
end
)lua";

// KEYS frames, meta. ARGV channel, mailbox id, publish command.
inline constexpr const char* kClose = R"lua(
redis.call('DEL', KEYS[1], KEYS[2])
redis.call(ARGV[3], ARGV[1], ARGV[2])
return 1
)lua";

// KEYS marks. ARGV device, expiry ('' removes the mark), now, ttl, max marks.
// Answers the unexpired marks, or -1 when the group has no room for a new device.
inline constexpr const char* kPresence = R"lua(
redis.call('ZREMRANGEBYSCORE', KEYS[1], '-inf', ARGV[3])
if ARGV[2] == '' then
  redis.call('ZREM', KEYS[1], ARGV[1])
else
  if not redis.call('ZSCORE', KEYS[1], ARGV[1]) and redis.call('ZCARD', KEYS[1]) >= tonumber(ARGV[5]) then
    return -1
  end
  redis.call('ZADD', KEYS[1], ARGV[2], ARGV[1])
  redis.call('PEXPIRE', KEYS[1], ARGV[4])
end
return redis.call('ZCARD', KEYS[1])
)lua";

// KEYS item texts, expiry times, waiting mark. ARGV item, expiry, now, max items, ttl, wake
// channel, wake name, publish command. Answers 1, 2 when the put made the group, or 0 when the
// group is full.
inline constexpr const char* kPut = R"lua(
local now = tonumber(ARGV[3])
local times = redis.call('LRANGE', KEYS[2], 0, -1)
local expired = 0
while expired < #times and tonumber(times[expired + 1]) <= now do expired = expired + 1 end
if expired > 0 then
  redis.call('LTRIM', KEYS[1], expired, -1)
  redis.call('LTRIM', KEYS[2], expired, -1)
end
if #times - expired >= tonumber(ARGV[4]) then return 0 end
local made = #times == 0
redis.call('RPUSH', KEYS[1], ARGV[1])
redis.call('RPUSH', KEYS[2], ARGV[2])
redis.call('PEXPIRE', KEYS[1], ARGV[5])
redis.call('PEXPIRE', KEYS[2], ARGV[5])
if redis.call('EXISTS', KEYS[3]) == 1 then redis.call(ARGV[8], ARGV[6], ARGV[7]) end
if made then return 2 end
return 1
)lua";

// KEYS item texts, expiry times, waiting mark. ARGV now, how long the caller may wait for news
// ('0': it does not). Answers the unexpired item texts in put order.
inline constexpr const char* kList = R"lua(
local now = tonumber(ARGV[1])
if ARGV[2] ~= '0' then mark_waiting(KEYS[3], tonumber(ARGV[2])) end
local times = redis.call('LRANGE', KEYS[2], 0, -1)
local first = #times + 1
for i, t in ipairs(times) do
  if tonumber(t) > now then first = i break end
end
if first > #times then return {} end
local items = redis.call('LRANGE', KEYS[1], first - 1, -1)
local out = {}
for i, item in ipairs(items) do
  local t = times[first + i - 1]
  if t and tonumber(t) > now then out[#out + 1] = item end
end
return out
)lua";

// KEYS bucket, signature mark. ARGV mark ttl ('' for a route that takes repeats), now, tokens
// per ms, burst, bucket ttl. A request let in or not: answers 2 when the signature was seen,
// else takes a token from the device's bucket shared by every instance and answers 1 (the
// signature now remembered), or 3 when the bucket is empty (nothing remembered). The bucket
// lives as long as it takes to refill; a missing bucket is a full one.
inline constexpr const char* kAdmit = R"lua(
local remember = ARGV[1] ~= ''
if remember and redis.call('EXISTS', KEYS[2]) == 1 then return 2 end
local now, rate, burst = tonumber(ARGV[2]), tonumber(ARGV[3]), tonumber(ARGV[4])
local state = redis.call('HMGET', KEYS[1], 'tokens', 'at')
local tokens = tonumber(state[1]) or burst
local at = tonumber(state[2]) or now
tokens = math.min(burst, tokens + math.max(0, now - at) * rate)
if now > at then at = now end
local allowed = tokens >= 1
if allowed then tokens = tokens - 1 end
redis.call('HSET', KEYS[1], 'tokens', string.format('%.17g', tokens), 'at', string.format('%d', at))
redis.call('PEXPIRE', KEYS[1], ARGV[5])
if not allowed then return 3 end
if remember then redis.call('SET', KEYS[2], '1', 'PX', ARGV[1]) end
return 1
)lua";

// What each source network holds of the stored bytes ("zilt:nw:{TAG}PREFIX", TAG that of the
// source's widest network, so one source's ledgers share a node): a hash of amounts by the bucket
// in which they expire (index = ceil(expiry / width)), so what Redis drops by age leaves the
// account by itself. Field s is the sum of the live buckets, lo the lowest index held. Copied in
// front of the scripts that charge.
inline constexpr const char* kNetworkLedger = R"lua(
-- Answers what the ledger holds and its lowest live bucket (nil when none).
local function ledger_held(key, now_index)
  local state = redis.call('HMGET', key, 's', 'lo')
  local held, lo = tonumber(state[1]) or 0, tonumber(state[2])
  if not lo or lo > now_index then return held, lo end
  -- A bucket has ended (once per bucket width at most): count again what is left.
  local all = redis.call('HGETALL', key)
  held, lo = 0, nil
  for i = 1, #all, 2 do
    local name = all[i]
    if name ~= 's' and name ~= 'lo' then
      local index = tonumber(name)
      if index <= now_index then
        redis.call('HDEL', key, name)
      else
        held = held + tonumber(all[i + 1])
        if not lo or index < lo then lo = index end
      end
    end
  end
  if not lo then
    redis.call('DEL', key)
    return 0, nil
  end
  redis.call('HSET', key, 's', string.format('%d', held), 'lo', string.format('%d', lo))
  return held, lo
end

-- KEYS[first..] the ledgers, narrowest network first. ARGV[at] what the frame or item costs,
-- then expiry, now, bucket width, what Redis spends on a new mailbox or group, and each ledger's
-- share in the order of its key. `parts`: 'entry', 'target' (the new mailbox or group alone) or
-- 'both'. Charges every ledger, or none when one would pass its share (unless `forced`).
local function charged_amount(at, parts)
  local amount = 0
  if parts ~= 'target' then amount = tonumber(ARGV[at]) end
  if parts ~= 'entry' then amount = amount + tonumber(ARGV[at + 4]) end
  return amount
end

local function charge_networks(first, at, parts, forced)
  local amount, expiry, now, width = charged_amount(at, parts), tonumber(ARGV[at + 1]), tonumber(ARGV[at + 2]),
    tonumber(ARGV[at + 3])
  local now_index = math.floor(now / width)
  local lows = {}
  for i = first, #KEYS do
    local held, lo = ledger_held(KEYS[i], now_index)
    if not forced and held + amount > tonumber(ARGV[at + 5 + i - first]) then return false end
    lows[i] = lo
  end
  local index = math.ceil(expiry / width)
  local field, ttl = string.format('%d', index), index * width - now
  for i = first, #KEYS do
    redis.call('HINCRBY', KEYS[i], 's', amount)
    redis.call('HINCRBY', KEYS[i], field, amount)
    if not lows[i] or index < lows[i] then redis.call('HSET', KEYS[i], 'lo', field) end
    if redis.call('PTTL', KEYS[i]) < ttl then redis.call('PEXPIRE', KEYS[i], string.format('%d', ttl)) end
  end
  return true
end

-- Gives back what charge_networks took with the same arguments.
local function refund_networks(first, at, parts)
  local amount, width = charged_amount(at, parts), tonumber(ARGV[at + 3])
  local field = string.format('%d', math.ceil(tonumber(ARGV[at + 1]) / width))
  for i = first, #KEYS do
    local left = tonumber(redis.call('HGET', KEYS[i], field) or '0')
    local back = math.min(left, amount)
    if back > 0 then
      redis.call('HINCRBY', KEYS[i], field, -back)
      redis.call('HINCRBY', KEYS[i], 's', -back)
    end
  end
end
)lua";

// On a cluster the ledgers live on another node than what is charged for: scripts of their own,
// the entry's cost before the write (1 charged, 0 refused) and given back when the write is
// refused; what a new mailbox or group costs after the write that made it, whatever the share
// (the next write of that network is refused instead).
inline constexpr const char* kChargeNetworks = "return charge_networks(1, 1, 'entry', false) and 1 or 0\n";
inline constexpr const char* kRefundNetworks = "refund_networks(1, 1, 'entry')\nreturn 1\n";
inline constexpr const char* kChargeNewTarget = "charge_networks(1, 1, 'target', true)\nreturn 1\n";

}  // namespace zilt::relay_server::redis_lua

-- Lets a request in or not: its signature not seen before, and a token from the device's
-- bucket shared by every instance. The bucket lives as long as it takes to refill; a missing
-- bucket is a full one.
-- KEYS[1] bucket, KEYS[2] signature mark.
-- ARGV[1] mark ttl ('' for a route that takes repeats), [2] now, [3] tokens per ms, [4] burst,
-- [5] bucket ttl.
-- Answers 2 when the signature was seen, else 1 (a token taken, the signature now remembered),
-- or 3 when the bucket is empty (nothing remembered).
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

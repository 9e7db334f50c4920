-- Marks that a receive or listing may wait on `key`'s news for `ms` (real time, as Redis keeps
-- it), so that a write publishes its wake-up only while someone may be listening.
local function mark_waiting(key, ms)
  if tonumber(redis.call('PTTL', key)) < ms then redis.call('SET', key, '1', 'PX', ms) end
end

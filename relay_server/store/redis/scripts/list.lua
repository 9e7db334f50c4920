-- Lists a group's unexpired items.
-- KEYS[1] item texts, KEYS[2] their expiry times, KEYS[3] waiting mark.
-- ARGV[1] now, [2] how long the caller may wait for news ('0': it does not).
-- Answers the unexpired item texts in put order.
-- #include "include/mark_waiting.lua"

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

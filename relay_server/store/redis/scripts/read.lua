-- Reads a mailbox's frames after a seq, at most a byte limit of them.
-- KEYS[1] frames, KEYS[2] meta, KEYS[3] waiting mark.
-- ARGV[1] after, [2] now, [3] ttl, [4] max bytes, [5] how long the caller may wait for news
-- when there is none ('0': it does not).
-- Answers {cursor, seq, frame, seq, frame, ...}. An `after` beyond the last seq belongs to an
-- earlier mailbox of that name and reads from the start. At least one frame is answered, so a
-- reader never stalls behind a large one.
-- #include "include/mark_waiting.lua"
-- #include "include/trim_mailbox.lua"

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

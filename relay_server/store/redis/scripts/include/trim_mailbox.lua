-- Drops frames older than the mailbox lifetime, then the mailbox itself once it is empty and
-- idle for as long. `frames` is the stream of frames (fields f, the text, and t, stored at),
-- `meta` the hash of n (last seq) and t (last append).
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

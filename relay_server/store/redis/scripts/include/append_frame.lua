-- #include "include/trim_mailbox.lua"

-- KEYS[1..3] frames, meta, waiting mark. ARGV[1..7] frame, now, ttl, max frames, channel,
-- mailbox id, publish command (SPUBLISH on a cluster).
-- Answers the new seq, or 0 when the mailbox is full.
local function append_frame()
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
end

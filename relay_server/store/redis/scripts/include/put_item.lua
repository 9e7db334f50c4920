-- KEYS[1..3] item texts, expiry times (two lists in step), waiting mark. ARGV[1..8] item,
-- expiry, now, max items, ttl, wake channel, wake name, publish command.
-- Answers 1, 2 when the put made the group, or 0 when the group is full.
local function put_item()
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
end

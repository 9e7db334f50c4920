-- Sets or removes a device's presence mark in a group.
-- KEYS[1] marks (a sorted set of device keys scored by their mark's expiry).
-- ARGV[1] device, [2] expiry ('' removes the mark), [3] now, [4] ttl, [5] max marks.
-- Answers the unexpired marks, or -1 when the group has no room for a new device.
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

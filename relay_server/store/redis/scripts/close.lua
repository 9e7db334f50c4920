-- Removes a mailbox and wakes whoever waits on it.
-- KEYS[1] frames, KEYS[2] meta.
-- ARGV[1] channel, [2] mailbox id, [3] publish command.
-- Answers 1.
redis.call('DEL', KEYS[1], KEYS[2])
redis.call(ARGV[3], ARGV[1], ARGV[2])
return 1

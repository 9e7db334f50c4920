-- append.lua charged to the source's networks on one Redis, in the same step.
-- KEYS[1..3] as append.lua, KEYS[4..] the network ledgers, narrowest first.
-- ARGV[1..7] as append.lua, ARGV[8..] the charge (ledger.lua): cost, expiry, now, bucket
-- width, new mailbox cost, each ledger's share.
-- Answers as append.lua, or -1 when a network holds its share (nothing written or charged).
-- #include "include/ledger.lua"
-- #include "include/append_frame.lua"

return charged(4, 8, append_frame)

-- put.lua charged to the source's networks on one Redis, in the same step.
-- KEYS[1..3] as put.lua, KEYS[4..] the network ledgers, narrowest first.
-- ARGV[1..8] as put.lua, ARGV[9..] the charge (ledger.lua): cost, expiry, now, bucket width,
-- new group cost, each ledger's share.
-- Answers as put.lua, or -1 when a network holds its share (nothing written or charged).
-- #include "include/ledger.lua"
-- #include "include/put_item.lua"

return charged(4, 9, put_item)

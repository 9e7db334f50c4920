-- On a cluster the ledgers live on another node than what is charged for: the entry's cost is
-- charged before the write.
-- KEYS[1..] the network ledgers, narrowest first.
-- ARGV[1..] the charge (ledger.lua): cost, expiry, now, bucket width, new mailbox or group
-- cost, each ledger's share.
-- Answers 1 when charged, 0 when a network holds its share (nothing charged).
-- #include "include/ledger.lua"

return charge_networks(1, 1, 'entry', false) and 1 or 0

-- On a cluster: charges what a new mailbox or group costs after the write that made it,
-- whatever the share (the network's next write is refused instead).
-- KEYS and ARGV as charge_networks.lua.
-- Answers 1.
-- #include "include/ledger.lua"

charge_networks(1, 1, 'target', true)
return 1

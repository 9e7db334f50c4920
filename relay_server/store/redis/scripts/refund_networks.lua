-- On a cluster: gives back what charge_networks.lua took when the write was refused.
-- KEYS and ARGV as charge_networks.lua.
-- Answers 1.
-- #include "include/ledger.lua"

refund_networks(1, 1, 'entry')
return 1

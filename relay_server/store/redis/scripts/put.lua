-- Puts a clipboard item into a group, making the group on first use.
-- KEYS[1] item texts, KEYS[2] their expiry times (two lists in step), KEYS[3] waiting mark.
-- ARGV[1] item, [2] expiry, [3] now, [4] max items, [5] ttl, [6] wake channel, [7] wake name,
-- [8] publish command.
-- Answers 1, 2 when the put made the group, or 0 when the group is full.
-- #include "include/put_item.lua"

return put_item()

-- Appends a frame to a mailbox, making the mailbox on first use.
-- KEYS[1] frames, KEYS[2] meta, KEYS[3] waiting mark.
-- ARGV[1] frame, [2] now, [3] ttl, [4] max frames, [5] channel, [6] mailbox id, [7] publish
-- command (SPUBLISH on a cluster).
-- Answers the new seq, or 0 when the mailbox is full.
-- #include "include/append_frame.lua"

return append_frame()

-- What each source network holds of the stored bytes ("zilt:nw:{TAG}PREFIX", TAG that of the
-- source's widest network, so one source's ledgers share a node): a hash of amounts by the bucket
-- in which they expire (index = ceil(expiry / width)), so what Redis drops by age leaves the
-- account by itself. Field s is the sum of the live buckets, lo the lowest index held.
--
-- The charge's arguments, from ARGV[at]: what the frame or item costs, its expiry, now, the
-- bucket width, what Redis spends on a new mailbox or group, then each ledger's share in the
-- order of its key. The ledgers are KEYS[first..], narrowest network first.

-- Answers what the ledger holds and its lowest live bucket (nil when none).
local function ledger_held(key, now_index)
  local state = redis.call('HMGET', key, 's', 'lo')
  local held, lo = tonumber(state[1]) or 0, tonumber(state[2])
  if not lo or lo > now_index then return held, lo end
  -- A bucket has ended (once per bucket width at most): count again what is left.
  local all = redis.call('HGETALL', key)
  held, lo = 0, nil
  for i = 1, #all, 2 do
    local name = all[i]
    if name ~= 's' and name ~= 'lo' then
      local index = tonumber(name)
      if index <= now_index then
        redis.call('HDEL', key, name)
      else
        held = held + tonumber(all[i + 1])
        if not lo or index < lo then lo = index end
      end
    end
  end
  if not lo then
    redis.call('DEL', key)
    return 0, nil
  end
  redis.call('HSET', key, 's', string.format('%d', held), 'lo', string.format('%d', lo))
  return held, lo
end

-- `parts`: 'entry', 'target' (the new mailbox or group alone) or 'both'.
local function charged_amount(at, parts)
  local amount = 0
  if parts ~= 'target' then amount = tonumber(ARGV[at]) end
  if parts ~= 'entry' then amount = amount + tonumber(ARGV[at + 4]) end
  return amount
end

-- Charges every ledger, or none when one would pass its share (unless `forced`).
local function charge_networks(first, at, parts, forced)
  local amount, expiry, now, width = charged_amount(at, parts), tonumber(ARGV[at + 1]), tonumber(ARGV[at + 2]),
    tonumber(ARGV[at + 3])
  local now_index = math.floor(now / width)
  local lows = {}
  for i = first, #KEYS do
    local held, lo = ledger_held(KEYS[i], now_index)
    if not forced and held + amount > tonumber(ARGV[at + 5 + i - first]) then return false end
    lows[i] = lo
  end
  local index = math.ceil(expiry / width)
  local field, ttl = string.format('%d', index), index * width - now
  for i = first, #KEYS do
    redis.call('HINCRBY', KEYS[i], 's', amount)
    redis.call('HINCRBY', KEYS[i], field, amount)
    if not lows[i] or index < lows[i] then redis.call('HSET', KEYS[i], 'lo', field) end
    if redis.call('PTTL', KEYS[i]) < ttl then redis.call('PEXPIRE', KEYS[i], string.format('%d', ttl)) end
  end
  return true
end

-- Gives back what charge_networks took with the same arguments.
local function refund_networks(first, at, parts)
  local amount, width = charged_amount(at, parts), tonumber(ARGV[at + 3])
  local field = string.format('%d', math.ceil(tonumber(ARGV[at + 1]) / width))
  for i = first, #KEYS do
    local left = tonumber(redis.call('HGET', KEYS[i], field) or '0')
    local back = math.min(left, amount)
    if back > 0 then
      redis.call('HINCRBY', KEYS[i], field, -back)
      redis.call('HINCRBY', KEYS[i], 's', -back)
    end
  end
end

-- Runs `write` charged to the ledgers from KEYS[first] and ARGV[at]: its answer, or -1 when a
-- network holds its share. KEYS[2] exists exactly while the mailbox or group does, so a write
-- that makes one is charged for it too; a write that answers 0 (refused) is given its charge back.
local function charged(first, at, write)
  local parts = redis.call('EXISTS', KEYS[2]) == 0 and 'both' or 'entry'
  if not charge_networks(first, at, parts, false) then return -1 end
  local answer = write()
  if answer == 0 then refund_networks(first, at, parts) end
  return answer
end

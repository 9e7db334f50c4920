#include "store/memory_store.hpp"

#include <algorithm>
#include <functional>
#include <limits>

namespace zilt::relay_server {

MemoryStore::MemoryStore(StoreLimits limits)
    : limits_(limits),
      mailboxes_by_network_(limits.max_mailboxes, limits.network_share_divisor),
      groups_by_network_(limits.max_groups, limits.network_share_divisor),
      bytes_by_network_(limits.max_stored_bytes, limits.network_share_divisor) {}

namespace {

void call_all(std::vector<RelayStore::Wake>& wakes) {
    for (auto& wake : wakes) wake();
}

// A stored text costs its bytes plus the bookkeeping around it, so a flood of one-byte frames
// spends the budget too.
std::size_t cost(const SharedText& text) { return text->size() + defaults::kStoredEntryOverhead; }

}  // namespace

MemoryStore::Shard& MemoryStore::shard_for(const std::string& id) {
    return shards_[std::hash<std::string>{}(id) % kShards];
}

StoreRefusal MemoryStore::take_bytes(std::size_t n, const NetworksPtr& payer) {
    std::size_t used = bytes_.load();
    do {
        if (n > limits_.max_stored_bytes || used > limits_.max_stored_bytes - n)
            return StoreRefusal::budget_spent;
    } while (!bytes_.compare_exchange_weak(used, used + n));
    if (!bytes_by_network_.take(payer, n, used)) {
        bytes_ -= n;
        return StoreRefusal::network_share;
    }
    return StoreRefusal::none;
}

void MemoryStore::give_bytes(std::size_t n, const NetworksPtr& payer) {
    bytes_by_network_.give(payer, n);
    bytes_ -= n;
}

StoreRefusal MemoryStore::take_owned(Owned& owned, std::size_t total_max, std::size_t device_max,
                                     NetworkShares* networks, const Owner& owner,
                                     StoreRefusal per_device_refusal) {
    std::lock_guard lock(owners_mutex_);
    const std::size_t total = owned.total.load();
    if (total >= total_max) return StoreRefusal::relay_full;
    auto& per_device = owned.per_device;
    std::size_t& mine = per_device[owner.device];
    if (mine >= device_max) {
        if (mine == 0) per_device.erase(owner.device);
        return per_device_refusal;
    }
    if (networks && !networks->take(owner.networks, 1, total)) {
        if (mine == 0) per_device.erase(owner.device);
        return StoreRefusal::network_share;
    }
    ++mine;
    ++owned.total;
    return StoreRefusal::none;
}

void MemoryStore::give_owned(Owned& owned, NetworkShares* networks, const Owner& owner) {
    std::lock_guard lock(owners_mutex_);
    --owned.total;
    if (networks) networks->give(owner.networks, 1);
    auto it = owned.per_device.find(owner.device);
    if (it != owned.per_device.end() && --it->second == 0) owned.per_device.erase(it);
}

void MemoryStore::schedule(Shard& shard, bool is_group, const std::string& id, Millis& next_check,
                           Millis at) {
    if (next_check != 0 && next_check <= at) return;  // an earlier check will reschedule
    next_check = at;
    shard.deadlines.push(Deadline{at, is_group, id});
}

void MemoryStore::schedule_mailbox(Shard& shard, const std::string& id, Mailbox& box) {
    const Millis from = box.frames.empty() ? box.last_append : box.frames.front().stored_at;
    schedule(shard, false, id, box.next_check, from + limits_.mailbox_ttl_ms);
}

void MemoryStore::schedule_group(Shard& shard, const std::string& id, Group& group) {
    Millis at = std::numeric_limits<Millis>::max();
    if (!group.items.empty()) at = group.items.front().expires_at;
    for (const auto& [device, expiry] : group.presence) at = std::min(at, expiry);
    if (at == std::numeric_limits<Millis>::max()) return;
    schedule(shard, true, id, group.next_check, at);
}

AppendResult MemoryStore::append_frame(const std::string& mailbox, SharedText frame,
                                       const Owner& owner, Millis now) {
    AppendResult result;
    std::vector<Wake> wakes;
    Shard& shard = shard_for(mailbox);
    {
        std::lock_guard lock(shard.mutex);
        auto it = shard.mailboxes.find(mailbox);
        if (it != shard.mailboxes.end() &&
            it->second.frames.size() >= limits_.max_frames_per_mailbox) {
            result.refusal = StoreRefusal::mailbox_full;
            return result;
        }
        result.refusal = take_bytes(cost(frame), owner.networks);
        if (result.refusal != StoreRefusal::none) return result;
        if (it == shard.mailboxes.end()) {
            result.refusal =
                take_owned(boxes_, limits_.max_mailboxes, limits_.max_mailboxes_per_device,
                           &mailboxes_by_network_, owner, StoreRefusal::too_many_boxes);
            if (result.refusal != StoreRefusal::none) {
                give_bytes(cost(frame), owner.networks);
                return result;
            }
            it = shard.mailboxes.emplace(mailbox, Mailbox{}).first;
            it->second.creator = owner;
        }
        Mailbox& box = it->second;
        result.seq = ++box.last_seq;
        box.last_append = now;
        box.frames.push_back(Frame{result.seq, std::move(frame), now, owner.networks});
        schedule_mailbox(shard, mailbox, box);
        wakes = take_watchers_locked(shard.watchers, mailbox);
    }
    call_all(wakes);
    return result;
}

FrameBatch MemoryStore::read_locked(const Shard& shard, const std::string& mailbox,
                                    std::uint64_t after) const {
    FrameBatch batch;
    auto it = shard.mailboxes.find(mailbox);
    const std::uint64_t last_seq = it == shard.mailboxes.end() ? 0 : it->second.last_seq;
    if (after > last_seq) after = 0;
    batch.cursor = after;
    if (it == shard.mailboxes.end()) return batch;
    const auto& frames = it->second.frames;
    auto first = std::upper_bound(frames.begin(), frames.end(), after,
                                  [](std::uint64_t a, const Frame& f) { return a < f.seq; });
    std::size_t bytes = 0;
    for (auto f = first; f != frames.end(); ++f) {
        // Always at least one frame, so a reader never stalls behind a large one.
        if (!batch.frames.empty() && bytes + f->text->size() > limits_.max_recv_bytes) break;
        bytes += f->text->size();
        batch.frames.push_back(StoredFrame{f->seq, f->text});
        batch.cursor = f->seq;
    }
    return batch;
}

FrameBatch MemoryStore::read_frames(const std::string& mailbox, std::uint64_t after) {
    Shard& shard = shard_for(mailbox);
    std::lock_guard lock(shard.mutex);
    return read_locked(shard, mailbox, after);
}

FrameBatch MemoryStore::read_or_watch(const std::string& mailbox, std::uint64_t after, Wake wake,
                                      WatchId& id) {
    Shard& shard = shard_for(mailbox);
    std::lock_guard lock(shard.mutex);
    FrameBatch batch = read_locked(shard, mailbox, after);
    id = batch.frames.empty() ? watch_locked(shard.watchers, mailbox, std::move(wake)) : 0;
    return batch;
}

void MemoryStore::cancel_watch(const std::string& mailbox, WatchId id) {
    Shard& shard = shard_for(mailbox);
    std::lock_guard lock(shard.mutex);
    cancel_locked(shard.watchers, mailbox, id);
}

MemoryStore::WatchId MemoryStore::watch_locked(Watchers& watchers, const std::string& id,
                                               Wake wake) {
    const WatchId watch = next_watch_++;
    watchers[id].emplace(watch, std::move(wake));
    return watch;
}

void MemoryStore::cancel_locked(Watchers& watchers, const std::string& id, WatchId watch) {
    auto it = watchers.find(id);
    if (it == watchers.end()) return;
    it->second.erase(watch);
    if (it->second.empty()) watchers.erase(it);
}

std::vector<RelayStore::Wake> MemoryStore::take_watchers_locked(Watchers& watchers,
                                                                const std::string& id) {
    std::vector<Wake> wakes;
    auto it = watchers.find(id);
    if (it == watchers.end()) return wakes;
    for (auto& [watch, wake] : it->second) wakes.push_back(std::move(wake));
    watchers.erase(it);
    return wakes;
}

void MemoryStore::wake_all() {
    std::vector<Wake> wakes;
    for (Shard& shard : shards_) {
        std::lock_guard lock(shard.mutex);
        for (auto* watchers : {&shard.watchers, &shard.list_watchers}) {
            for (auto& [name, byid] : *watchers)
                for (auto& [id, wake] : byid) wakes.push_back(std::move(wake));
            watchers->clear();
        }
    }
    call_all(wakes);
}

std::size_t MemoryStore::watch_count(const std::string& mailbox) {
    Shard& shard = shard_for(mailbox);
    std::lock_guard lock(shard.mutex);
    auto it = shard.watchers.find(mailbox);
    return it == shard.watchers.end() ? 0 : it->second.size();
}

void MemoryStore::drop_frames_before(Mailbox& box, Millis oldest) {
    while (!box.frames.empty() && box.frames.front().stored_at <= oldest) {
        give_bytes(cost(box.frames.front().text), box.frames.front().payer);
        box.frames.pop_front();
    }
}

void MemoryStore::remove_mailbox(Shard& shard,
                                 std::unordered_map<std::string, Mailbox>::iterator it) {
    drop_frames_before(it->second, std::numeric_limits<Millis>::max());
    give_owned(boxes_, &mailboxes_by_network_, it->second.creator);
    shard.mailboxes.erase(it);  // a queued deadline for it finds nothing and is skipped
}

void MemoryStore::close_mailbox(const std::string& mailbox) {
    std::vector<Wake> wakes;
    Shard& shard = shard_for(mailbox);
    {
        std::lock_guard lock(shard.mutex);
        if (auto it = shard.mailboxes.find(mailbox); it != shard.mailboxes.end())
            remove_mailbox(shard, it);
        wakes = take_watchers_locked(shard.watchers, mailbox);
    }
    call_all(wakes);
}

void MemoryStore::drop_mark(const std::string& device) {
    give_owned(marks_, nullptr, Owner(device));
}

void MemoryStore::prune_group(Group& group, Millis now) {
    for (auto it = group.presence.begin(); it != group.presence.end();) {
        if (it->second <= now) {
            drop_mark(it->first);
            it = group.presence.erase(it);
        } else {
            ++it;
        }
    }
    // Items of a group share one lifetime, so they expire in the order they were put; a clock
    // stepping back could break that order, hence the full pass.
    std::erase_if(group.items, [&](const Item& item) {
        if (item.expires_at > now) return false;
        give_bytes(cost(item.text), item.payer);
        return true;
    });
}

void MemoryStore::remove_group(Shard& shard, std::unordered_map<std::string, Group>::iterator it) {
    for (const auto& [device, expiry] : it->second.presence) drop_mark(device);
    for (const Item& item : it->second.items) give_bytes(cost(item.text), item.payer);
    give_owned(groups_, &groups_by_network_, it->second.creator);
    shard.groups.erase(it);
}

PresenceResult MemoryStore::set_presence(const std::string& group, const Owner& owner,
                                         std::optional<Millis> expires_at, Millis now) {
    const std::string& device = owner.device;
    PresenceResult result;
    Shard& shard = shard_for(group);
    std::lock_guard lock(shard.mutex);
    auto it = shard.groups.find(group);
    if (!expires_at) {
        if (it == shard.groups.end()) return result;
        Group& g = it->second;
        if (auto mark = g.presence.find(device); mark != g.presence.end()) {
            drop_mark(device);
            g.presence.erase(mark);
        }
        prune_group(g, now);
        result.on_count = g.presence.size();
        if (g.presence.empty() && g.items.empty()) remove_group(shard, it);
        return result;
    }
    if (it == shard.groups.end()) {
        result.refusal = take_owned(groups_, limits_.max_groups, limits_.max_groups_per_device,
                                    &groups_by_network_, owner, StoreRefusal::too_many_groups);
        if (result.refusal != StoreRefusal::none) return result;
        it = shard.groups.emplace(group, Group{}).first;
        it->second.creator = owner;
    }
    Group& g = it->second;
    prune_group(g, now);
    auto mark = g.presence.find(device);
    if (mark == g.presence.end()) {
        if (g.presence.size() >= limits_.max_presence_per_group ||
            take_owned(marks_, std::numeric_limits<std::size_t>::max(),
                       limits_.max_presence_per_device, nullptr, Owner(device),
                       StoreRefusal::presence_full) != StoreRefusal::none) {
            result.refusal = StoreRefusal::presence_full;
            result.on_count = g.presence.size();
            if (g.presence.empty() && g.items.empty()) remove_group(shard, it);
            return result;
        }
        mark = g.presence.emplace(device, *expires_at).first;
    } else {
        mark->second = *expires_at;
    }
    result.on_count = g.presence.size();
    schedule_group(shard, group, g);
    return result;
}

StoreRefusal MemoryStore::put_item(const std::string& group, SharedText item, const Owner& owner,
                                   Millis expires_at, Millis now) {
    std::vector<Wake> wakes;
    StoreRefusal refusal = insert_item(group, std::move(item), owner, expires_at, now, wakes);
    call_all(wakes);
    return refusal;
}

StoreRefusal MemoryStore::insert_item(const std::string& group, SharedText item, const Owner& owner,
                                      Millis expires_at, Millis now, std::vector<Wake>& wakes) {
    Shard& shard = shard_for(group);
    std::lock_guard lock(shard.mutex);
    auto it = shard.groups.find(group);
    if (it != shard.groups.end()) {
        prune_group(it->second, now);
        if (it->second.items.size() >= limits_.max_items_per_group) return StoreRefusal::group_full;
    }
    if (const StoreRefusal refusal = take_bytes(cost(item), owner.networks);
        refusal != StoreRefusal::none)
        return refusal;
    if (it == shard.groups.end()) {
        const StoreRefusal refusal =
            take_owned(groups_, limits_.max_groups, limits_.max_groups_per_device,
                       &groups_by_network_, owner, StoreRefusal::too_many_groups);
        if (refusal != StoreRefusal::none) {
            give_bytes(cost(item), owner.networks);
            return refusal;
        }
        it = shard.groups.emplace(group, Group{}).first;
        it->second.creator = owner;
    }
    it->second.items.push_back(Item{std::move(item), expires_at, owner.networks});
    schedule_group(shard, group, it->second);
    wakes = take_watchers_locked(shard.list_watchers, group);
    return StoreRefusal::none;
}

std::vector<SharedText> MemoryStore::list_locked(const Shard& shard, const std::string& group,
                                                 Millis now) const {
    std::vector<SharedText> list;
    auto it = shard.groups.find(group);
    if (it == shard.groups.end()) return list;
    list.reserve(it->second.items.size());
    for (const Item& item : it->second.items)
        if (item.expires_at > now) list.push_back(item.text);
    return list;
}

std::vector<SharedText> MemoryStore::list_items(const std::string& group, Millis now) {
    Shard& shard = shard_for(group);
    std::lock_guard lock(shard.mutex);
    return list_locked(shard, group, now);
}

std::vector<SharedText> MemoryStore::list_or_watch(const std::string& group, Millis now,
                                                   const ListingIsCurrent& is_current, Wake wake,
                                                   WatchId& id) {
    Shard& shard = shard_for(group);
    std::lock_guard lock(shard.mutex);
    std::vector<SharedText> list = list_locked(shard, group, now);
    id = is_current(list) ? watch_locked(shard.list_watchers, group, std::move(wake)) : 0;
    return list;
}

void MemoryStore::cancel_list_watch(const std::string& group, WatchId id) {
    Shard& shard = shard_for(group);
    std::lock_guard lock(shard.mutex);
    cancel_locked(shard.list_watchers, group, id);
}

std::size_t MemoryStore::list_watch_count(const std::string& group) {
    Shard& shard = shard_for(group);
    std::lock_guard lock(shard.mutex);
    auto it = shard.list_watchers.find(group);
    return it == shard.list_watchers.end() ? 0 : it->second.size();
}

void MemoryStore::sweep(Millis now) {
    for (Shard& shard : shards_) {
        std::lock_guard lock(shard.mutex);
        // Only what is due is looked at; each mailbox and group has at most one live deadline
        // (older ones no longer match its next_check and are skipped).
        while (!shard.deadlines.empty() && shard.deadlines.top().at <= now) {
            Deadline due = shard.deadlines.top();
            shard.deadlines.pop();
            if (due.is_group) {
                auto it = shard.groups.find(due.id);
                if (it == shard.groups.end() || it->second.next_check != due.at) continue;
                it->second.next_check = 0;
                prune_group(it->second, now);
                if (it->second.presence.empty() && it->second.items.empty())
                    remove_group(shard, it);
                else
                    schedule_group(shard, due.id, it->second);
            } else {
                auto it = shard.mailboxes.find(due.id);
                if (it == shard.mailboxes.end() || it->second.next_check != due.at) continue;
                Mailbox& box = it->second;
                box.next_check = 0;
                const Millis oldest = now - limits_.mailbox_ttl_ms;
                drop_frames_before(box, oldest);
                if (!box.frames.empty() || box.last_append > oldest) {
                    schedule_mailbox(shard, due.id, box);
                } else if (shard.watchers.contains(due.id)) {
                    // A mailbox someone is waiting on stays, so its seq keeps counting for that
                    // reader.
                    schedule(shard, false, due.id, box.next_check, now + limits_.mailbox_ttl_ms);
                } else {
                    remove_mailbox(shard, it);
                }
            }
        }
    }
}

}  // namespace zilt::relay_server

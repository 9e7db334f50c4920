#include "memory_store.hpp"

#include <algorithm>

namespace zilt::relay_server {

MemoryStoreLimits memory_store_limits(const RelayOptions& options) {
  return MemoryStoreLimits{options.max_frames_per_mailbox, options.max_items_per_group, defaults::kMaxRecvBytes,
                           options.mailbox_ttl_secs * 1000};
}

MemoryStore::MemoryStore(MemoryStoreLimits limits) : limits_(limits) {}

namespace {
void call_all(std::vector<RelayStore::Wake>& wakes) {
  for (auto& wake : wakes) wake();
}
}  // namespace

AppendResult MemoryStore::append_frame(const std::string& mailbox, std::string frame, Millis now) {
  AppendResult result;
  std::vector<Wake> wakes;
  {
    std::lock_guard lock(mutex_);
    Mailbox& box = mailboxes_[mailbox];
    if (box.frames.size() >= limits_.max_frames_per_mailbox) {
      result.refusal = StoreRefusal::mailbox_full;
      return result;
    }
    result.seq = ++box.last_seq;
    box.last_append = now;
    box.frames.push_back(Frame{result.seq, std::move(frame), now});
    wakes = take_watchers_locked(mailbox);
  }
  call_all(wakes);
  return result;
}

FrameBatch MemoryStore::read_locked(const std::string& mailbox, std::uint64_t after) const {
  FrameBatch batch;
  auto it = mailboxes_.find(mailbox);
  const std::uint64_t last_seq = it == mailboxes_.end() ? 0 : it->second.last_seq;
  if (after > last_seq) after = 0;
  batch.cursor = after;
  if (it == mailboxes_.end()) return batch;
  const auto& frames = it->second.frames;
  auto first =
      std::upper_bound(frames.begin(), frames.end(), after, [](std::uint64_t a, const Frame& f) { return a < f.seq; });
  std::size_t bytes = 0;
  for (auto f = first; f != frames.end(); ++f) {
    // Always at least one frame, so a reader never stalls behind a large one.
    if (!batch.frames.empty() && bytes + f->text.size() > limits_.max_recv_bytes) break;
    bytes += f->text.size();
    batch.frames.push_back(StoredFrame{f->seq, f->text});
    batch.cursor = f->seq;
  }
  return batch;
}

FrameBatch MemoryStore::read_frames(const std::string& mailbox, std::uint64_t after) {
  std::lock_guard lock(mutex_);
  return read_locked(mailbox, after);
}

FrameBatch MemoryStore::read_or_watch(const std::string& mailbox, std::uint64_t after, Wake wake, WatchId& id) {
  std::lock_guard lock(mutex_);
  FrameBatch batch = read_locked(mailbox, after);
  id = 0;
  if (batch.frames.empty()) {
    id = next_watch_++;
    watchers_[mailbox].emplace(id, std::move(wake));
  }
  return batch;
}

void MemoryStore::cancel_watch(const std::string& mailbox, WatchId id) {
  std::lock_guard lock(mutex_);
  auto it = watchers_.find(mailbox);
  if (it == watchers_.end()) return;
  it->second.erase(id);
  if (it->second.empty()) watchers_.erase(it);
}

std::vector<RelayStore::Wake> MemoryStore::take_watchers_locked(const std::string& mailbox) {
  std::vector<Wake> wakes;
  auto it = watchers_.find(mailbox);
  if (it == watchers_.end()) return wakes;
  for (auto& [id, wake] : it->second) wakes.push_back(std::move(wake));
  watchers_.erase(it);
  return wakes;
}

void MemoryStore::wake_all() {
  std::vector<Wake> wakes;
  {
    std::lock_guard lock(mutex_);
    for (auto& [mailbox, byid] : watchers_)
      for (auto& [id, wake] : byid) wakes.push_back(std::move(wake));
    watchers_.clear();
  }
  call_all(wakes);
}

std::size_t MemoryStore::watch_count(const std::string& mailbox) {
  std::lock_guard lock(mutex_);
  auto it = watchers_.find(mailbox);
  return it == watchers_.end() ? 0 : it->second.size();
}

void MemoryStore::close_mailbox(const std::string& mailbox) {
  std::vector<Wake> wakes;
  {
    std::lock_guard lock(mutex_);
    mailboxes_.erase(mailbox);
    wakes = take_watchers_locked(mailbox);
  }
  call_all(wakes);
}

void MemoryStore::prune_group(Group& group, Millis now) {
  std::erase_if(group.presence, [now](const auto& mark) { return mark.second <= now; });
  std::erase_if(group.items, [now](const Item& item) { return item.expires_at <= now; });
}

std::size_t MemoryStore::set_presence(const std::string& group, const std::string& device,
                                      std::optional<Millis> expires_at, Millis now) {
  std::lock_guard lock(mutex_);
  if (!expires_at) {
    auto it = groups_.find(group);
    if (it == groups_.end()) return 0;
    it->second.presence.erase(device);
    prune_group(it->second, now);
    return it->second.presence.size();
  }
  Group& g = groups_[group];
  g.presence[device] = *expires_at;
  prune_group(g, now);
  return g.presence.size();
}

StoreRefusal MemoryStore::put_item(const std::string& group, nlohmann::json item, Millis expires_at, Millis now) {
  std::lock_guard lock(mutex_);
  Group& g = groups_[group];
  prune_group(g, now);
  if (g.items.size() >= limits_.max_items_per_group) return StoreRefusal::group_full;
  g.items.push_back(Item{std::move(item), expires_at});
  return StoreRefusal::none;
}

nlohmann::json MemoryStore::list_items(const std::string& group, Millis now) {
  std::lock_guard lock(mutex_);
  auto list = nlohmann::json::array();
  auto it = groups_.find(group);
  if (it == groups_.end()) return list;
  for (const Item& item : it->second.items)
    if (item.expires_at > now) list.push_back(item.body);
  return list;
}

void MemoryStore::sweep(Millis now) {
  std::lock_guard lock(mutex_);
  const Millis oldest = now - limits_.mailbox_ttl_ms;
  for (auto it = mailboxes_.begin(); it != mailboxes_.end();) {
    Mailbox& box = it->second;
    while (!box.frames.empty() && box.frames.front().stored_at <= oldest) box.frames.pop_front();
    // A mailbox someone is waiting on stays, so its seq keeps counting for that reader.
    if (box.frames.empty() && box.last_append <= oldest && !watchers_.contains(it->first))
      it = mailboxes_.erase(it);
    else
      ++it;
  }
  for (auto it = groups_.begin(); it != groups_.end();) {
    prune_group(it->second, now);
    if (it->second.presence.empty() && it->second.items.empty())
      it = groups_.erase(it);
    else
      ++it;
  }
}

}  // namespace zilt::relay_server

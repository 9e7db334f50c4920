#pragma once
#include <array>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <queue>
#include <unordered_map>

#include "options.hpp"
#include "store.hpp"

namespace zilt::relay_server {

StoreLimits store_limits(const RelayOptions& options);

// The default store: everything in this process. Mailboxes and groups are spread over shards
// by id, each with its own lock, so a large listing in one group never stalls a receive on
// another mailbox. Counts and the byte budget are shared atomics.
class MemoryStore final : public RelayStore {
 public:
  explicit MemoryStore(StoreLimits limits);

  AppendResult append_frame(const std::string& mailbox, SharedText frame, const std::string& device,
                            Millis now) override;
  FrameBatch read_frames(const std::string& mailbox, std::uint64_t after) override;
  FrameBatch read_or_watch(const std::string& mailbox, std::uint64_t after, Wake wake, WatchId& id) override;
  void cancel_watch(const std::string& mailbox, WatchId id) override;
  void wake_all() override;
  void close_mailbox(const std::string& mailbox) override;
  PresenceResult set_presence(const std::string& group, const std::string& device, std::optional<Millis> expires_at,
                              Millis now) override;
  StoreRefusal put_item(const std::string& group, SharedText item, const std::string& device, Millis expires_at,
                        Millis now) override;
  std::vector<SharedText> list_items(const std::string& group, Millis now) override;
  void sweep(Millis now) override;
  std::size_t stored_bytes() override { return bytes_.load(); }

  // Receives currently waiting on the mailbox.
  std::size_t watch_count(const std::string& mailbox);
  std::size_t mailbox_count() const { return mailbox_count_.load(); }
  std::size_t group_count() const { return group_count_.load(); }

 private:
  struct Frame {
    std::uint64_t seq;
    SharedText text;
    Millis stored_at;
  };
  struct Mailbox {
    std::deque<Frame> frames;
    std::uint64_t last_seq = 0;
    Millis last_append = 0;
    std::string creator;
    Millis next_check = 0;  // deadline queued for it, 0 when none
  };
  struct Item {
    SharedText text;
    Millis expires_at;
  };
  struct Group {
    std::map<std::string, Millis> presence;  // device key -> expiry
    std::deque<Item> items;
    std::string creator;
    Millis next_check = 0;
  };
  struct Deadline {
    Millis at;
    bool is_group;
    std::string id;
    bool operator>(const Deadline& o) const { return at > o.at; }
  };
  struct Shard {
    std::mutex mutex;
    std::unordered_map<std::string, Mailbox> mailboxes;
    std::unordered_map<std::string, std::map<WatchId, Wake>> watchers;
    std::unordered_map<std::string, Group> groups;
    std::priority_queue<Deadline, std::vector<Deadline>, std::greater<>> deadlines;
  };
  static constexpr std::size_t kShards = 16;

  Shard& shard_for(const std::string& id);
  FrameBatch read_locked(const Shard& shard, const std::string& mailbox, std::uint64_t after) const;
  static std::vector<Wake> take_watchers_locked(Shard& shard, const std::string& mailbox);
  static void schedule(Shard& shard, bool is_group, const std::string& id, Millis& next_check, Millis at);
  void schedule_mailbox(Shard& shard, const std::string& id, Mailbox& box);
  void schedule_group(Shard& shard, const std::string& id, Group& group);

  // Accounting shared by all shards; every take has its give.
  bool take_bytes(std::size_t n);
  void give_bytes(std::size_t n);
  StoreRefusal take_owned(std::atomic<std::size_t>& total, std::size_t total_max,
                          std::unordered_map<std::string, std::size_t>& per_device, std::size_t device_max,
                          const std::string& device, StoreRefusal per_device_refusal);
  void give_owned(std::atomic<std::size_t>& total, std::unordered_map<std::string, std::size_t>& per_device,
                  const std::string& device);
  void drop_frames_before(Mailbox& box, Millis oldest);
  void remove_mailbox(Shard& shard, std::unordered_map<std::string, Mailbox>::iterator it);
  void prune_group(Group& group, Millis now);
  void remove_group(Shard& shard, std::unordered_map<std::string, Group>::iterator it);
  void drop_mark(const std::string& device);

  const StoreLimits limits_;
  std::array<Shard, kShards> shards_;
  std::atomic<WatchId> next_watch_{1};
  std::atomic<std::size_t> bytes_{0};
  std::atomic<std::size_t> mailbox_count_{0};
  std::atomic<std::size_t> group_count_{0};
  std::atomic<std::size_t> mark_count_{0};  // presence marks; bounded per group and per device
  std::mutex owners_mutex_;
  std::unordered_map<std::string, std::size_t> boxes_by_device_;
  std::unordered_map<std::string, std::size_t> groups_by_device_;
  std::unordered_map<std::string, std::size_t> marks_by_device_;
};

}  // namespace zilt::relay_server

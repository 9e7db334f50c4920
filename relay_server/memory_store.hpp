#pragma once
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>

#include "options.hpp"
#include "store.hpp"

namespace zilt::relay_server {

struct MemoryStoreLimits {
  std::size_t max_frames_per_mailbox;
  std::size_t max_items_per_group;
  std::size_t max_recv_bytes;  // frame bytes per read; the cursor brings the rest
  Millis mailbox_ttl_ms;       // frame lifetime and mailbox idle time
};

MemoryStoreLimits memory_store_limits(const RelayOptions& options);

// The default store: everything in this process, behind one lock.
class MemoryStore final : public RelayStore {
 public:
  explicit MemoryStore(MemoryStoreLimits limits);

  AppendResult append_frame(const std::string& mailbox, std::string frame, Millis now) override;
  FrameBatch read_frames(const std::string& mailbox, std::uint64_t after) override;
  FrameBatch read_or_watch(const std::string& mailbox, std::uint64_t after, Wake wake, WatchId& id) override;
  void cancel_watch(const std::string& mailbox, WatchId id) override;
  void wake_all() override;
  void close_mailbox(const std::string& mailbox) override;
  std::size_t set_presence(const std::string& group, const std::string& device, std::optional<Millis> expires_at,
                           Millis now) override;
  StoreRefusal put_item(const std::string& group, nlohmann::json item, Millis expires_at, Millis now) override;
  nlohmann::json list_items(const std::string& group, Millis now) override;
  void sweep(Millis now) override;

  // Receives currently waiting on the mailbox.
  std::size_t watch_count(const std::string& mailbox);

 private:
  struct Frame {
    std::uint64_t seq;
    std::string text;
    Millis stored_at;
  };
  struct Mailbox {
    std::deque<Frame> frames;
    std::uint64_t last_seq = 0;
    Millis last_append = 0;
  };
  struct Item {
    nlohmann::json body;
    Millis expires_at;
  };
  struct Group {
    std::map<std::string, Millis> presence;  // device key -> expiry
    std::deque<Item> items;
  };

  FrameBatch read_locked(const std::string& mailbox, std::uint64_t after) const;
  std::vector<Wake> take_watchers_locked(const std::string& mailbox);
  static void prune_group(Group& group, Millis now);

  const MemoryStoreLimits limits_;
  std::mutex mutex_;
  std::unordered_map<std::string, Mailbox> mailboxes_;
  std::unordered_map<std::string, std::map<WatchId, Wake>> watchers_;
  std::unordered_map<std::string, Group> groups_;
  WatchId next_watch_ = 1;
};

}  // namespace zilt::relay_server

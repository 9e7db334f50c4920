#pragma once
#include <array>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <queue>
#include <unordered_map>

#include "store/relay_store.hpp"

namespace zilt::relay_server {

// The default store: everything in this process. Mailboxes and groups are spread over shards
// by id, each with its own lock, so a large listing in one group never stalls a receive on
// another mailbox. Counts and the byte budget are shared atomics.
class MemoryStore final : public RelayStore {
  public:
    explicit MemoryStore(StoreLimits limits);

    AppendResult append_frame(const std::string& mailbox, SharedText frame, const Owner& owner,
                              Millis now) override;
    FrameBatch read_frames(const std::string& mailbox, std::uint64_t after) override;
    FrameBatch read_or_watch(const std::string& mailbox, std::uint64_t after, Wake wake,
                             WatchId& id) override;
    void cancel_watch(const std::string& mailbox, WatchId id) override;
    void wake_all() override;
    void close_mailbox(const std::string& mailbox) override;
    PresenceResult set_presence(const std::string& group, const Owner& owner,
                                std::optional<Millis> expires_at, Millis now) override;
    StoreRefusal put_item(const std::string& group, SharedText item, const Owner& owner,
                          Millis expires_at, Millis now) override;
    std::vector<SharedText> list_items(const std::string& group, Millis now) override;
    std::vector<SharedText> list_or_watch(const std::string& group, Millis now,
                                          const ListingIsCurrent& is_current, Wake wake,
                                          WatchId& id) override;
    void cancel_list_watch(const std::string& group, WatchId id) override;
    std::size_t list_watch_count(const std::string& group) override;
    void sweep(Millis now) override;
    std::size_t stored_bytes() override { return bytes_.load(); }

    std::size_t watch_count(const std::string& mailbox) override;
    std::size_t mailbox_count() const { return boxes_.total.load(); }
    std::size_t group_count() const { return groups_.total.load(); }

  private:
    struct Frame {
        std::uint64_t seq;
        SharedText text;
        Millis stored_at;
        NetworksPtr payer;  // the networks its bytes are charged to
    };
    struct Mailbox {
        std::deque<Frame> frames;
        std::uint64_t last_seq = 0;
        Millis last_append = 0;
        Owner creator{""};
        Millis next_check = 0;  // deadline queued for it, 0 when none
    };
    struct Item {
        SharedText text;
        Millis expires_at;
        NetworksPtr payer;
    };
    struct Group {
        std::map<std::string, Millis> presence;  // device key -> expiry
        std::deque<Item> items;
        Owner creator{""};
        Millis next_check = 0;
    };
    struct Deadline {
        Millis at;
        bool is_group;
        std::string id;
        bool operator>(const Deadline& o) const { return at > o.at; }
    };
    // Held reads waiting on a mailbox or group, by its id.
    using Watchers = std::unordered_map<std::string, std::map<WatchId, Wake>>;
    struct Shard {
        std::mutex mutex;
        std::unordered_map<std::string, Mailbox> mailboxes;
        Watchers watchers;       // by mailbox
        Watchers list_watchers;  // by group
        std::unordered_map<std::string, Group> groups;
        std::priority_queue<Deadline, std::vector<Deadline>, std::greater<>> deadlines;
    };
    static constexpr std::size_t kShards = 16;

    Shard& shard_for(const std::string& id);
    FrameBatch read_locked(const Shard& shard, const std::string& mailbox,
                           std::uint64_t after) const;
    static std::vector<Wake> take_watchers_locked(Watchers& watchers, const std::string& id);
    WatchId watch_locked(Watchers& watchers, const std::string& id, Wake wake);
    static void cancel_locked(Watchers& watchers, const std::string& id, WatchId watch);
    std::vector<SharedText> list_locked(const Shard& shard, const std::string& group,
                                        Millis now) const;
    static void schedule(Shard& shard, bool is_group, const std::string& id, Millis& next_check,
                         Millis at);
    StoreRefusal insert_item(const std::string& group, SharedText item, const Owner& owner,
                             Millis expires_at, Millis now, std::vector<Wake>& wakes);
    void schedule_mailbox(Shard& shard, const std::string& id, Mailbox& box);
    void schedule_group(Shard& shard, const std::string& id, Group& group);

    // Accounting shared by all shards; every take has its give.
    StoreRefusal take_bytes(std::size_t n, const NetworksPtr& payer);
    void give_bytes(std::size_t n, const NetworksPtr& payer);
    struct Owned {
        std::atomic<std::size_t> total{0};
        std::unordered_map<std::string, std::size_t> per_device;
    };
    StoreRefusal take_owned(Owned& owned, std::size_t total_max, std::size_t device_max,
                            NetworkShares* networks, const Owner& owner,
                            StoreRefusal per_device_refusal);
    void give_owned(Owned& owned, NetworkShares* networks, const Owner& owner);
    void drop_frames_before(Mailbox& box, Millis oldest);
    void remove_mailbox(Shard& shard, std::unordered_map<std::string, Mailbox>::iterator it);
    void prune_group(Group& group, Millis now);
    void remove_group(Shard& shard, std::unordered_map<std::string, Group>::iterator it);
    void drop_mark(const std::string& device);

    const StoreLimits limits_;
    std::array<Shard, kShards> shards_;
    std::atomic<WatchId> next_watch_{1};
    std::atomic<std::size_t> bytes_{0};
    std::mutex owners_mutex_;
    Owned boxes_;
    Owned groups_;
    Owned marks_;  // presence marks; bounded per group and per device
    NetworkShares mailboxes_by_network_;
    NetworkShares groups_by_network_;
    NetworkShares bytes_by_network_;
};

}  // namespace zilt::relay_server

#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "store/network_shares.hpp"

namespace zilt::relay_server {

// Frames and items are stored once and never changed: lists and receives copy the pointer
// under a lock and serialise outside it.
using SharedText = std::shared_ptr<const std::string>;

inline SharedText share_text(std::string text) {
    return std::make_shared<const std::string>(std::move(text));
}

struct StoredFrame {
    std::uint64_t seq = 0;
    SharedText frame;
};

struct FrameBatch {
    std::vector<StoredFrame> frames;
    std::uint64_t cursor = 0;  // pass as the next `after`
};

// A shared store that cannot be reached right now; the request is answered 503 and the client
// tries again.
class StoreUnavailable : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A shared store that refuses writes for want of room (Redis at its maxmemory with the
// noeviction policy); answered like a spent byte budget.
class StoreFull : public StoreUnavailable {
  public:
    using StoreUnavailable::StoreUnavailable;
};

enum class StoreRefusal {
    none,
    mailbox_full,     // too many frames waiting in the mailbox
    group_full,       // too many items in the group
    budget_spent,     // the byte budget over all frames and items is used up (try again later)
    relay_full,       // the relay holds as many mailboxes or groups as it may (try again later)
    too_many_boxes,   // mailboxes created by this device
    too_many_groups,  // groups created by this device
    presence_full,    // marks in the group, or groups this device is marked in
    network_share,    // the source network holds its share of mailboxes, groups or bytes
};

// Who brings a mailbox, group or stored text into being: the verified device key, and the
// networks of the address the request came from (null: charged to no network).
struct Owner {
    Owner(std::string device_key, NetworksPtr from = nullptr)
        : device(std::move(device_key)), networks(std::move(from)) {}
    Owner(const char* device_key) : device(device_key) {}
    std::string device;
    NetworksPtr networks;
};

struct AppendResult {
    StoreRefusal refusal = StoreRefusal::none;
    std::uint64_t seq = 0;
};

// Where mailboxes, presence marks and clipboard items live. Handlers decide policy
// (expiry times, validation); a store keeps data and enforces its counts.
// Every method is safe to call from any thread; a shared store may throw StoreUnavailable
// (or StoreFull), and throws nothing else for a fault of its own.
struct PresenceResult {
    StoreRefusal refusal = StoreRefusal::none;
    std::size_t on_count = 0;
};

namespace defaults {
// Bookkeeping charged to the byte budget for each stored frame or item besides its text.
inline constexpr std::size_t kStoredEntryOverhead = 96;
}  // namespace defaults

// Counts a store enforces. Bytes are the stored texts' sizes; the budget spans all frames and
// items together. "Per device" counts the mailboxes and groups a device key brought into being
// (first send or first put/presence) while they exist.
struct StoreLimits {
    std::size_t max_frames_per_mailbox;
    std::size_t max_items_per_group;
    std::size_t max_recv_bytes;  // frame bytes per read; the cursor brings the rest
    Millis mailbox_ttl_ms;       // frame lifetime and mailbox idle time
    std::size_t max_stored_bytes;
    std::size_t max_mailboxes;
    std::size_t max_mailboxes_per_device;
    std::size_t max_groups;
    std::size_t max_groups_per_device;
    std::size_t max_presence_per_group;
    std::size_t max_presence_per_device;
    std::size_t network_share_divisor = 1;  // NetworkShares; 1: no shares
    Millis longest_hold_ms = 0;             // of a held receive or listing
};

// Where mailboxes, presence marks and clipboard items live. Handlers decide policy (expiry
// times, validation, the item's final text); a store keeps data and enforces its counts and
// budget. `owner.device` is the verified X-Device-Pubkey of the caller. Every method is safe to
// call from any thread, and none holds a lock while calling out (wakes run with no lock held).
class RelayStore {
  public:
    using Wake = std::function<void()>;
    using WatchId = std::uint64_t;

    virtual ~RelayStore() = default;

    // Appends to the mailbox, creating it on first use; seq counts from 1.
    virtual AppendResult append_frame(const std::string& mailbox, SharedText frame,
                                      const Owner& owner, Millis now) = 0;

    // Frames with seq > after, oldest first. An `after` beyond the mailbox's last seq belongs to an
    // earlier mailbox of that name (closed or expired): the answer then starts from the beginning.
    virtual FrameBatch read_frames(const std::string& mailbox, std::uint64_t after) = 0;

    // As read_frames; when no frame is there, `wake` is registered atomically with the read and
    // called once (from any thread, with no store lock held) on the next append to or close of
    // the mailbox. `id` is set to the registration, 0 when frames came back.
    virtual FrameBatch read_or_watch(const std::string& mailbox, std::uint64_t after, Wake wake,
                                     WatchId& id) = 0;

    // Drops a registration that has not fired; harmless when it already has.
    virtual void cancel_watch(const std::string& mailbox, WatchId id) = 0;

    // Calls every registered wake (used at shutdown).
    virtual void wake_all() = 0;

    // Receives this instance currently holds on the mailbox.
    virtual std::size_t watch_count(const std::string& mailbox) = 0;

    virtual void close_mailbox(const std::string& mailbox) = 0;

    // Sets (expires_at set) or removes the device's mark; answers the unexpired marks of the group.
    virtual PresenceResult set_presence(const std::string& group, const Owner& owner,
                                        std::optional<Millis> expires_at, Millis now) = 0;

    // `item` is the finished JSON text as it will be listed.
    virtual StoreRefusal put_item(const std::string& group, SharedText item, const Owner& owner,
                                  Millis expires_at, Millis now) = 0;

    // The group's unexpired items in the order they were put.
    virtual std::vector<SharedText> list_items(const std::string& group, Millis now) = 0;

    // Whether a caller already has everything a listing holds (judged on the listed texts).
    using ListingIsCurrent = std::function<bool(const std::vector<SharedText>&)>;

    // As list_items; when `is_current` says yes, `wake` is registered atomically with the read
    // and called once (from any thread, with no store lock held) on the next put to the group.
    // `id` is set to the registration, 0 when none was made. A group that does not exist lists
    // empty and may be waited on; waiting creates nothing.
    virtual std::vector<SharedText> list_or_watch(const std::string& group, Millis now,
                                                  const ListingIsCurrent& is_current, Wake wake,
                                                  WatchId& id) = 0;
    virtual void cancel_list_watch(const std::string& group, WatchId id) = 0;
    // Listings this instance currently holds on the group.
    virtual std::size_t list_watch_count(const std::string& group) = 0;

    // Removes what has expired by `now`: items, presence marks, old frames, idle mailboxes.
    virtual void sweep(Millis now) = 0;

    // Bytes of frames and items currently held (for tests and benchmarks).
    virtual std::size_t stored_bytes() = 0;
};

}  // namespace zilt::relay_server

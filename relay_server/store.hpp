#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "clock.hpp"

namespace zilt::relay_server {

struct StoredFrame {
  std::uint64_t seq = 0;
  std::string frame;
};

struct FrameBatch {
  std::vector<StoredFrame> frames;
  std::uint64_t cursor = 0;  // pass as the next `after`
};

enum class StoreRefusal { none, mailbox_full, group_full };

struct AppendResult {
  StoreRefusal refusal = StoreRefusal::none;
  std::uint64_t seq = 0;
};

// Where mailboxes, presence marks and clipboard items live. Handlers decide policy
// (expiry times, validation); a store keeps data and enforces its counts.
// Every method is safe to call from any thread.
class RelayStore {
 public:
  using Wake = std::function<void()>;
  using WatchId = std::uint64_t;

  virtual ~RelayStore() = default;

  // Appends to the mailbox, creating it on first use; seq counts from 1.
  virtual AppendResult append_frame(const std::string& mailbox, std::string frame, Millis now) = 0;

  // Frames with seq > after, oldest first. An `after` beyond the mailbox's last seq belongs to an
  // earlier mailbox of that name (closed or expired): the answer then starts from the beginning.
  virtual FrameBatch read_frames(const std::string& mailbox, std::uint64_t after) = 0;

  // As read_frames; when no frame is there, `wake` is registered atomically with the read and
  // called once (from any thread, with no store lock held) on the next append to or close of
  // the mailbox. `id` is set to the registration, 0 when frames came back.
  virtual FrameBatch read_or_watch(const std::string& mailbox, std::uint64_t after, Wake wake, WatchId& id) = 0;

  // Drops a registration that has not fired; harmless when it already has.
  virtual void cancel_watch(const std::string& mailbox, WatchId id) = 0;

  // Calls every registered wake (used at shutdown).
  virtual void wake_all() = 0;

  virtual void close_mailbox(const std::string& mailbox) = 0;

  // Sets (expires_at set) or removes the device's mark; answers the unexpired marks of the group.
  virtual std::size_t set_presence(const std::string& group, const std::string& device,
                                   std::optional<Millis> expires_at, Millis now) = 0;

  virtual StoreRefusal put_item(const std::string& group, nlohmann::json item, Millis expires_at, Millis now) = 0;

  // The group's unexpired items in the order they were put.
  virtual nlohmann::json list_items(const std::string& group, Millis now) = 0;

  // Removes expired items and presence marks, old frames and idle mailboxes.
  virtual void sweep(Millis now) = 0;
};

}  // namespace zilt::relay_server

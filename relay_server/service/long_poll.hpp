#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/relay_store.hpp"

namespace zilt::relay_server {

// Answers a receive now when frames are there; otherwise waits on `executor` (a strand) for
// the first append to the mailbox or the end of `hold`, whichever comes first, then answers
// with what the mailbox holds at that moment. `done` is called exactly once, on `executor`
// unless it is called right away.
void receive_with_hold(std::shared_ptr<RelayStore> store, std::string mailbox, std::uint64_t after,
                       std::chrono::milliseconds hold, boost::asio::any_io_executor executor,
                       std::function<void(FrameBatch)> done);

// The same for a listing: answers now unless `is_current` says the caller already has what
// the group holds; then waits for the next put to the group or the end of `hold` and answers
// with the listing of that moment; none when the store failed during the hold.
void list_with_hold(std::shared_ptr<RelayStore> store, std::string group,
                    RelayStore::ListingIsCurrent is_current, std::function<Millis()> now,
                    std::chrono::milliseconds hold, boost::asio::any_io_executor executor,
                    std::function<void(std::optional<std::vector<SharedText>>)> done);

}  // namespace zilt::relay_server

#pragma once
#include <cstddef>
#include <deque>
#include <string>
#include <utility>

namespace zilt::gtk {

// Event scripts kept while the page is loading and has not said it listens.
// Only the newest few matter (a hotkey pressed during start-up, its context);
// beyond that the oldest go, so a page that never listens cannot grow memory.
class HeldEvents {
  public:
    static constexpr std::size_t kLimit = 16;

    // Keeps `script`; true when this dropped an event for the first time since
    // the last `take`, so the caller logs the loss once per load.
    bool hold(std::string script) {
        events_.push_back(std::move(script));
        if (events_.size() <= kLimit) return false;
        events_.pop_front();
        const bool first = !dropped_;
        dropped_ = true;
        return first;
    }

    // Everything held, oldest first; starts a fresh round.
    std::deque<std::string> take() {
        dropped_ = false;
        return std::exchange(events_, {});
    }

    std::size_t size() const { return events_.size(); }

  private:
    std::deque<std::string> events_;
    bool dropped_ = false;
};

}  // namespace zilt::gtk

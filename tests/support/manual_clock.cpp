#include "support/manual_clock.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace zilt::test {

Clock::TimePoint ManualClock::now() {
    std::lock_guard lock(mutex_);
    return now_;
}

Clock::Cancel ManualClock::after(std::chrono::milliseconds delay, std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    auto entry = std::make_shared<Entry>(Entry{now_ + delay, arrivals_++, delay, std::move(fn)});
    entries_.push_back(entry);
    return [this, entry] {
        std::lock_guard cancel_lock(mutex_);
        entry->cancelled = true;
    };
}

void ManualClock::sleep_for(std::chrono::milliseconds delay) {
    {
        std::lock_guard lock(mutex_);
        now_ += delay;
        sleeps_.push_back(delay);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void ManualClock::advance(std::chrono::milliseconds by) {
    TimePoint until;
    {
        std::lock_guard lock(mutex_);
        until = now_ + by;
    }
    // Work that keeps asking for more at once would never let the time move.
    for (int runs = 0; runs < 10'000; ++runs) {
        std::shared_ptr<Entry> due;
        {
            std::lock_guard lock(mutex_);
            std::erase_if(entries_, [](const auto& e) { return e->cancelled; });
            const auto next = std::min_element(
                entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
                    return std::pair(a->due, a->arrival) < std::pair(b->due, b->arrival);
                });
            if (next == entries_.end() || (*next)->due > until) {
                now_ = std::max(now_, until);
                return;
            }
            due = *next;
            entries_.erase(next);
            now_ = std::max(now_, due->due);
        }
        due->fn();
    }
    ADD_FAILURE() << "delayed work keeps asking for more at once; the clock never settles";
}

std::vector<ManualClock::Waiting> ManualClock::waiting() {
    std::lock_guard lock(mutex_);
    std::vector<Waiting> out;
    for (const auto& e : entries_)
        if (!e->cancelled) out.push_back({e->delay, [e] { e->fn(); }});
    return out;
}

void ManualClock::forget_waiting() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

std::vector<std::chrono::milliseconds> ManualClock::sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
}

}  // namespace zilt::test

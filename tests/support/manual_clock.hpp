#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/clock.hpp"

namespace zilt::test {

// A clock that moves only when the test says so. Delayed work waits until the
// test advances past its due time and then runs on the advancing thread;
// sleeping moves the time on by the sleep.
class ManualClock : public Clock {
  public:
    TimePoint now() override;
    Cancel after(std::chrono::milliseconds delay, std::function<void()> fn) override;
    // Also gives other threads a moment, for tests where one waits on another.
    void sleep_for(std::chrono::milliseconds delay) override;

    // Moves the time on by `by` and runs what falls due, in due order (ties in
    // the order they were asked for), including what that work asks for on the
    // way; advance(0ms) runs what is due now.
    void advance(std::chrono::milliseconds by);

    // Work not yet run by advance() nor cancelled, in the order it was asked for.
    struct Waiting {
        std::chrono::milliseconds delay;
        std::function<void()> run;  // runs it now, leaving it waiting
    };
    std::vector<Waiting> waiting();
    // Drops what waits.
    void forget_waiting();
    // Every sleep, in order.
    std::vector<std::chrono::milliseconds> sleeps();

  private:
    struct Entry {
        TimePoint due;
        std::uint64_t arrival;
        std::chrono::milliseconds delay;
        std::function<void()> fn;
        bool cancelled = false;
    };
    std::mutex mutex_;
    TimePoint now_{};
    std::uint64_t arrivals_ = 0;
    std::vector<std::shared_ptr<Entry>> entries_;
    std::vector<std::chrono::milliseconds> sleeps_;
};

}  // namespace zilt::test

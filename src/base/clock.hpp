#pragma once
#include <chrono>
#include <functional>

namespace zilt {

// Time and delayed work, as everything time-dependent takes them: the real ones
// run on the task runtime or a timer thread, the tests' manual clock moves only
// when a test says so.
class Clock {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;
    // Stops the delayed work if it has not begun; harmless once it ran.
    using Cancel = std::function<void()>;

    virtual ~Clock() = default;
    virtual TimePoint now() = 0;
    // Runs `fn` off the calling thread once `delay` has passed (zero: soon).
    virtual Cancel after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
    // Blocks the calling thread for `delay`: a short wait inside work already off the main thread.
    virtual void sleep_for(std::chrono::milliseconds delay) = 0;
};

// The steady clock; where the delayed work runs is the subclass's.
class SteadyClock : public Clock {
  public:
    TimePoint now() final;
    void sleep_for(std::chrono::milliseconds delay) final;
};

}  // namespace zilt

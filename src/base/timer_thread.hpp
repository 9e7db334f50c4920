#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "base/clock.hpp"

namespace zilt {

// One thread that runs short callbacks at their due time, for deadlines that
// must hold however busy the task runtime is (its workers can all be stuck in
// network calls for a minute). Callbacks run one at a time in due order;
// a callback that throws is logged and dropped.
class TimerThread : public SteadyClock {
  public:
    TimerThread();
    ~TimerThread() override;
    TimerThread(const TimerThread&) = delete;
    TimerThread& operator=(const TimerThread&) = delete;

    Cancel after(std::chrono::milliseconds delay, std::function<void()> fn) override;
    // Drops what is still waiting and joins the thread (so not from one of its
    // own callbacks); later calls to after() are ignored.
    void stop();

  private:
    using Steady = std::chrono::steady_clock;
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    // Keyed by due time, then by arrival, so equal deadlines keep their order.
    std::map<std::pair<Steady::time_point, std::uint64_t>, std::function<void()>> due_;
    std::uint64_t arrivals_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace zilt

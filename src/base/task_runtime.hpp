#pragma once
#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <functional>
#include <memory>

#include "base/clock.hpp"
#include "base/timer_thread.hpp"

namespace zilt {

// Worker threads with timers for everything that must not block the main
// thread: relay calls, clipboard clearing, the clipboard watcher, update checks.
// Blocking network calls run here, so the pool is larger than the core count.
// As a clock, its delayed work runs on the workers.
class TaskRuntime : public SteadyClock {
  public:
    explicit TaskRuntime(std::size_t threads = 8);
    ~TaskRuntime() override;
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

    void post(std::function<void()> fn);
    // Runs `fn` off the calling thread, after every earlier post_serial and
    // never beside one: for work whose order matters (keychain reads and
    // writes), on a thread of its own so stalled network calls cannot hold it.
    void post_serial(std::function<void()> fn);
    Cancel after(std::chrono::milliseconds delay, std::function<void()> fn) override;
    // Stops accepting work and waits for running tasks.
    void shutdown();

  private:
    struct Timer;
    boost::asio::thread_pool pool_;
    TimerThread serial_;
    std::atomic<bool> stopped_{false};
};

}  // namespace zilt

#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/shell/main_thread.hpp"

namespace zilt::headless {

// A main thread for headless use: posted callbacks queue up until the owner pumps them.
class HeadlessMainThread : public platform::MainThread {
  public:
    void post(std::function<void()> fn) override;
    // Runs everything queued so far; returns how many ran.
    std::size_t run_pending();
    // Pumps the queue until `done()` holds or `limit` passes; true when done.
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
};

}  // namespace zilt::headless

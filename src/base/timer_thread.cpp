#include "base/timer_thread.hpp"

#include <atomic>
#include <memory>

#include "base/guard.hpp"

namespace zilt {

TimerThread::TimerThread() : thread_([this] { run(); }) {}

TimerThread::~TimerThread() { stop(); }

Clock::Cancel TimerThread::after(std::chrono::milliseconds delay, std::function<void()> fn) {
    // A flag rather than the entry's key: the cancel may outlive this thread.
    auto live = std::make_shared<std::atomic<bool>>(true);
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return [] {};
        due_.emplace(std::pair{Steady::now() + delay, arrivals_++}, [live, fn = std::move(fn)] {
            if (*live) fn();
        });
    }
    wake_.notify_one();
    return [live] { *live = false; };
}

void TimerThread::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    due_.clear();
}

void TimerThread::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (due_.empty()) {
            wake_.wait(lock);
            continue;
        }
        const auto next = due_.begin();
        if (Steady::now() < next->first.first) {
            wake_.wait_until(lock, next->first.first);
            continue;
        }
        auto fn = std::move(next->second);
        due_.erase(next);
        lock.unlock();
        guard_callback("timer task", fn);
        fn = nullptr;  // whatever it captured goes before the next wait
        lock.lock();
    }
}

}  // namespace zilt

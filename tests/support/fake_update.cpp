#include "support/fake_update.hpp"

#include <algorithm>

namespace zilt::test {

std::chrono::steady_clock::time_point FakeUpdateTimers::now() {
    std::lock_guard lock(mutex_);
    return now_;
}

void FakeUpdateTimers::sleep_for(std::chrono::milliseconds delay) {
    {
        std::lock_guard lock(mutex_);
        now_ += delay;
        ++sleeps_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // let other threads move
}

update::UpdateTimers::Cancel FakeUpdateTimers::after(std::chrono::milliseconds delay,
                                                     std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    auto timer = std::make_shared<Timer>(Timer{now_ + delay, std::move(fn)});
    timers_.push_back(timer);
    return [this, timer] {
        std::lock_guard cancel_lock(mutex_);
        timer->cancelled = true;
    };
}

void FakeUpdateTimers::post(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(fn));
}

void FakeUpdateTimers::advance(std::chrono::milliseconds by) {
    std::chrono::steady_clock::time_point until;
    {
        std::lock_guard lock(mutex_);
        until = now_ + by;
    }
    for (;;) {
        std::shared_ptr<Timer> due;
        {
            std::lock_guard lock(mutex_);
            std::erase_if(timers_, [](const auto& t) { return t->cancelled; });
            auto next =
                std::min_element(timers_.begin(), timers_.end(),
                                 [](const auto& a, const auto& b) { return a->due < b->due; });
            if (next == timers_.end() || (*next)->due > until) {
                now_ = std::max(now_, until);
                return;
            }
            due = *next;
            timers_.erase(next);
            now_ = std::max(now_, due->due);
        }
        due->fn();
    }
}

void FakeUpdateTimers::join() {
    for (;;) {
        std::vector<std::thread> running;
        {
            std::lock_guard lock(mutex_);
            running.swap(threads_);
        }
        if (running.empty()) return;
        for (auto& t : running) t.join();
    }
}

std::size_t FakeUpdateTimers::pending_timers() {
    std::lock_guard lock(mutex_);
    return std::count_if(timers_.begin(), timers_.end(),
                         [](const auto& t) { return !t->cancelled; });
}

int FakeUpdateTimers::sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
}

TextResult<std::optional<platform::Release>> FakeUpdater::check(platform::Deadline) {
    {
        std::lock_guard lock(mutex);
        ++checks;
    }
    if (during_check) during_check();
    return check_result;
}

TextResult<std::string> FakeUpdater::download(const platform::Release&, platform::Deadline) {
    {
        std::lock_guard lock(mutex);
        ++downloads;
    }
    if (during_download) during_download();
    return download_result;
}

TextStatus FakeUpdater::install(const platform::Release&, const std::string& archive) {
    std::lock_guard lock(mutex);
    ++installs;
    installed_archive = archive;
    return install_result;
}

TextStatus FakeUpdater::restart() {
    std::lock_guard lock(mutex);
    ++restarts;
    return {};  // the process would end here
}

}  // namespace zilt::test

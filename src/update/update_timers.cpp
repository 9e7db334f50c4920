#include "update/update_timers.hpp"

#include <thread>

namespace zilt::update {

std::chrono::steady_clock::time_point RuntimeTimers::now() {
    return std::chrono::steady_clock::now();
}

void RuntimeTimers::sleep_for(std::chrono::milliseconds delay) {
    std::this_thread::sleep_for(delay);
}

UpdateTimers::Cancel RuntimeTimers::after(std::chrono::milliseconds delay,
                                          std::function<void()> fn) {
    auto timer = tasks_.after(delay, std::move(fn));
    return [timer] { timer->cancel(); };
}

void RuntimeTimers::post(std::function<void()> fn) { tasks_.post(std::move(fn)); }

}  // namespace zilt::update

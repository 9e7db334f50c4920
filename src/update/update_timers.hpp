#pragma once
#include <chrono>
#include <functional>

#include "base/task_runtime.hpp"

namespace zilt::update {

// The time and the background work of the update service, injectable so tests
// run the schedule and the waits on a clock of their own.
class UpdateTimers {
  public:
    using Cancel = std::function<void()>;
    virtual ~UpdateTimers() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    // Blocks the calling worker.
    virtual void sleep_for(std::chrono::milliseconds delay) = 0;
    // Runs `fn` on a worker after `delay` unless cancelled first.
    virtual Cancel after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
    // Runs `fn` on a worker now.
    virtual void post(std::function<void()> fn) = 0;
};

// The real clock on the task runtime.
class RuntimeTimers : public UpdateTimers {
  public:
    explicit RuntimeTimers(TaskRuntime& tasks) : tasks_(tasks) {}
    std::chrono::steady_clock::time_point now() override;
    void sleep_for(std::chrono::milliseconds delay) override;
    Cancel after(std::chrono::milliseconds delay, std::function<void()> fn) override;
    void post(std::function<void()> fn) override;

  private:
    TaskRuntime& tasks_;
};

}  // namespace zilt::update

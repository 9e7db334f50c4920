#include "base/clock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "base/task_runtime.hpp"
#include "base/timer_thread.hpp"
#include "support/eventually.hpp"

using namespace zilt;
using namespace std::chrono_literals;

namespace {

// The two clocks the program runs on; each case gets a fresh one.
struct RealClock {
    const char* name;
    std::function<std::unique_ptr<Clock>()> make;
};

const RealClock kClocks[] = {
    {"task runtime", [] { return std::make_unique<TaskRuntime>(2); }},
    {"timer thread", [] { return std::make_unique<TimerThread>(); }},
};

}  // namespace

TEST(Clock, DelayedWorkRunsOffTheCallingThreadOnceItsDelayHasPassed) {
    for (const auto& real : kClocks) {
        SCOPED_TRACE(real.name);
        const auto clock = real.make();
        std::atomic<bool> ran{false};
        std::atomic<bool> off_thread{false};
        const auto asked_at = clock->now();
        std::atomic<Clock::TimePoint> ran_at{};
        const auto caller = std::this_thread::get_id();
        (void)clock->after(30ms, [&] {
            off_thread = std::this_thread::get_id() != caller;
            ran_at = clock->now();
            ran = true;
        });
        ASSERT_TRUE(test::eventually([&] { return ran.load(); }, 10s, 1ms));
        EXPECT_TRUE(off_thread);
        EXPECT_GE(ran_at.load() - asked_at, 30ms);
    }
}

TEST(Clock, CancelledWorkNeverRunsAndACancelAfterTheRunIsHarmless) {
    for (const auto& real : kClocks) {
        SCOPED_TRACE(real.name);
        const auto clock = real.make();
        std::atomic<int> cancelled_runs{0};
        std::atomic<bool> later_ran{false};
        const auto cancel = clock->after(20ms, [&] { ++cancelled_runs; });
        cancel();
        // Runs after the cancelled one would have: once it did, that one had its chance.
        const auto cancel_later = clock->after(60ms, [&] { later_ran = true; });
        ASSERT_TRUE(test::eventually([&] { return later_ran.load(); }, 10s, 1ms));
        EXPECT_EQ(cancelled_runs, 0);
        EXPECT_NO_THROW(cancel_later());
    }
}

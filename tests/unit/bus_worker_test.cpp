// The bus worker: jobs in order on one thread with its own main context, a
// caller that waits only until its deadline, a bounded queue with urgent
// jobs first, a job that waits for its context without letting the next
// job in, and the stop on its own thread.
#include "platform/glib/bus_worker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using zilt::glib::BusWorker;
using zilt::glib::Clock;

namespace {

// Holds the worker in a job until released.
struct Gate {
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    std::promise<void> entered;

    std::function<void()> job() {
        return [this, opened = opened] {
            entered.set_value();
            opened.wait();
        };
    }
};

TEST(BusWorker, RunsJobsOnItsThreadWithItsOwnContext) {
    BusWorker worker({});
    const auto caller = std::this_thread::get_id();
    const auto seen = worker.run<bool>(
        [&] {
            return std::this_thread::get_id() != caller &&
                   g_main_context_get_thread_default() == worker.context();
        },
        Clock::now() + 5s);
    ASSERT_TRUE(seen.has_value());
    EXPECT_TRUE(*seen);
}

TEST(BusWorker, ACallerWaitsOnlyUntilItsDeadline) {
    BusWorker worker({});
    Gate gate;
    std::atomic<bool> finished{false};
    const auto asked = Clock::now();
    const auto late = worker.run<int>(
        [&] {
            gate.job()();
            finished = true;
            return 1;
        },
        asked + 100ms);
    EXPECT_FALSE(late.has_value());
    EXPECT_LT(Clock::now() - asked, 2s);
    gate.open.set_value();
    // The job outlived its caller and ends unseen; the worker goes on.
    EXPECT_EQ(worker.run<int>([] { return 2; }, Clock::now() + 5s), 2);
    EXPECT_TRUE(finished);
}

TEST(BusWorker, AJobThatThrowsGivesNothingAndTheWorkerGoesOn) {
    BusWorker worker({.name = "test worker", .on_stop = {}});
    EXPECT_FALSE(
        worker.run<int>([]() -> int { throw std::runtime_error("boom"); }, Clock::now() + 5s));
    worker.post([] { throw std::runtime_error("boom"); });
    EXPECT_EQ(worker.run<int>([] { return 3; }, Clock::now() + 5s), 3);
}

TEST(BusWorker, ABoundedQueueRefusesMoreButTakesUrgentJobsFirst) {
    BusWorker worker({.max_queued = 2, .on_stop = {}});
    Gate gate;
    std::mutex mutex;
    std::condition_variable all_ran;
    std::vector<std::string> ran;
    auto note = [&](const char* what) {
        return [&, what] {
            std::lock_guard lock(mutex);
            ran.push_back(what);
            all_ran.notify_all();
        };
    };
    ASSERT_TRUE(worker.post(gate.job()));
    gate.entered.get_future().wait();
    EXPECT_TRUE(worker.post(note("first")));
    EXPECT_TRUE(worker.post(note("second")));
    EXPECT_FALSE(worker.post(note("third"))) << "two wait already behind a stuck job";
    EXPECT_TRUE(worker.post(note("urgent"), true)) << "urgent jobs are never refused";
    gate.open.set_value();
    std::unique_lock lock(mutex);
    ASSERT_TRUE(all_ran.wait_for(lock, 5s, [&] { return ran.size() == 3; }));
    EXPECT_EQ(ran, (std::vector<std::string>{"urgent", "first", "second"}));
}

TEST(BusWorker, AJobWaitingForItsContextKeepsTheNextJobOut) {
    BusWorker worker({});
    std::atomic<bool> arrived{false};
    std::mutex mutex;
    std::vector<std::string> ran;
    auto note = [&](const std::string& what) {
        std::lock_guard lock(mutex);
        ran.push_back(what);
    };
    std::promise<bool> waited;
    worker.post([&] {
        note("waiting");
        // What it waits for comes as a source on the worker's context, as a
        // D-Bus signal would; a job posted meanwhile waits its turn.
        worker.post([&] { note("next"); });
        g_main_context_invoke(
            worker.context(),
            [](gpointer flag) -> gboolean {
                *static_cast<std::atomic<bool>*>(flag) = true;
                return G_SOURCE_REMOVE;
            },
            &arrived);
        const bool came = worker.turn_until([&] { return arrived.load(); }, Clock::now() + 5s);
        note("answered");
        waited.set_value(came);
    });
    EXPECT_TRUE(waited.get_future().get());
    ASSERT_TRUE(worker.run<bool>([] { return true; }, Clock::now() + 5s));
    std::lock_guard lock(mutex);
    EXPECT_EQ(ran, (std::vector<std::string>{"waiting", "answered", "next"}));
}

TEST(BusWorker, TurnUntilEndsAtTheDeadline) {
    BusWorker worker({});
    const auto waited = worker.run<Clock::duration>(
        [&] {
            const auto start = Clock::now();
            EXPECT_FALSE(worker.turn_until([] { return false; }, start + 100ms));
            return Clock::now() - start;
        },
        Clock::now() + 5s);
    ASSERT_TRUE(waited.has_value());
    EXPECT_GE(*waited, 100ms);
    EXPECT_LT(*waited, 2s);
}

TEST(BusWorker, TheStopRunsOnTheWorkersThread) {
    std::thread::id stopped_on;
    std::thread::id worked_on;
    {
        BusWorker worker({.on_stop = [&] { stopped_on = std::this_thread::get_id(); }});
        worker.post([&] { worked_on = std::this_thread::get_id(); });
        ASSERT_TRUE(worker.run<bool>([] { return true; }, Clock::now() + 5s));
    }
    EXPECT_NE(stopped_on, std::thread::id());
    EXPECT_EQ(stopped_on, worked_on);
}

}  // namespace

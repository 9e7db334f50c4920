#pragma once
#include <glib.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace zilt::glib {

using Clock = std::chrono::steady_clock;

// A thread of its own for D-Bus work, with its own main context (the
// thread's default there, so the signals and answers it subscribes to are
// dispatched on it and never on GTK's). Jobs run one after another; a job
// that waits for a signal turns the context with turn_until(), and the jobs
// queued meanwhile wait their turn.
class BusWorker {
  public:
    struct Options {
        const char* name = "bus worker";  // for the log line when a job throws
        // Jobs queued behind the running one at most (0: no bound); more are
        // refused, as work whose callers have long given up.
        std::size_t max_queued = 0;
        // Runs on the thread once the last job ended (queued ones are dropped).
        std::function<void()> on_stop;
    };
    explicit BusWorker(Options options);
    ~BusWorker();
    BusWorker(const BusWorker&) = delete;
    BusWorker& operator=(const BusWorker&) = delete;

    // Queues `job`; false when the queue is full or the worker is stopping.
    // An `urgent` job goes first and is never refused for a full queue.
    bool post(std::function<void()> job, bool urgent = false);

    // The job's result, or nothing when it did not finish by `deadline`, was
    // refused or threw. A job that outlives the deadline finishes later, unseen.
    template <typename T>
    std::optional<T> run(std::function<T()> job, Clock::time_point deadline) {
        // Shared: the job may finish after the caller gave up.
        auto done = std::make_shared<std::promise<T>>();
        auto result = done->get_future();
        if (!post([job = std::move(job), done] {
                try {
                    done->set_value(job());
                } catch (...) {
                    done->set_exception(std::current_exception());
                }
            }))
            return std::nullopt;
        if (result.wait_until(deadline) != std::future_status::ready) return std::nullopt;
        try {
            return result.get();
        } catch (...) {
            return std::nullopt;
        }
    }

    // On the worker thread: turns its context until `done()` holds or
    // `deadline` passes; true when done.
    bool turn_until(const std::function<bool()>& done, Clock::time_point deadline);

    GMainContext* context() const { return context_; }

  private:
    void drain();

    Options options_;
    GMainContext* context_;
    GMainLoop* loop_;
    std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    bool busy_ = false;  // worker thread only: a job is running
    std::thread thread_;
};

}  // namespace zilt::glib

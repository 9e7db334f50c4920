#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace zilt::atspi {

using Clock = std::chrono::steady_clock;

// libatspi keeps process-wide state and blocks on D-Bus: every call is made
// on this one thread, with its own main context so the bus's signals never
// run on GTK's. A caller waits for its job only until its own deadline; a job
// stuck on an application that stopped answering finishes later, unseen.
class AtspiThread {
  public:
    // `call_timeout`: libatspi's limit for each call into an application.
    // `on_stop` runs on the thread after the last job, while libatspi is still up.
    AtspiThread(std::chrono::milliseconds call_timeout, std::function<void()> on_stop = {});
    ~AtspiThread();
    AtspiThread(const AtspiThread&) = delete;
    AtspiThread& operator=(const AtspiThread&) = delete;

    // The job's result, or nothing when it did not finish by `deadline`, the
    // queue is full (a hung application holds the thread) or it threw.
    template <typename T>
    std::optional<T> run(std::function<T()> job, Clock::time_point deadline) {
        auto done = std::make_shared<std::promise<T>>();
        auto result = done->get_future();
        if (!post([job = std::move(job), done] { done->set_value(job()); })) return std::nullopt;
        if (result.wait_until(deadline) != std::future_status::ready) return std::nullopt;
        try {
            return result.get();
        } catch (...) {
            return std::nullopt;
        }
    }

    // Queues `job`; false when the queue is full or the thread has stopped.
    // An `urgent` job goes first and is never refused for a full queue.
    bool post(std::function<void()> job, bool urgent = false);

    // Whether the accessibility bus was reached (known after the first job).
    bool connected() const;

  private:
    void loop(std::chrono::milliseconds call_timeout);

    std::function<void()> on_stop_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    bool connected_ = false;
    std::thread thread_;
};

}  // namespace zilt::atspi

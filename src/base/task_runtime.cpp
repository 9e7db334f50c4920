#include "base/task_runtime.hpp"

#include <boost/asio/post.hpp>

#include "base/guard.hpp"

namespace zilt {
namespace {

// Asio handlers are a boundary: nothing may escape into the pool.
void run_guarded(const std::function<void()>& fn) { guard_callback("task", fn); }

}  // namespace

struct TaskRuntime::Timer {
    explicit Timer(boost::asio::thread_pool& pool) : timer(pool) {}
    boost::asio::steady_timer timer;
    std::atomic<bool> cancelled{false};
};

TaskRuntime::TaskRuntime(std::size_t threads) : pool_(threads) {}

TaskRuntime::~TaskRuntime() { shutdown(); }

void TaskRuntime::post(std::function<void()> fn) {
    if (stopped_) return;
    boost::asio::post(pool_, [fn = std::move(fn)] { run_guarded(fn); });
}

void TaskRuntime::post_serial(std::function<void()> fn) {
    if (stopped_) return;
    serial_.after(std::chrono::milliseconds(0), std::move(fn));
}

Clock::Cancel TaskRuntime::after(std::chrono::milliseconds delay, std::function<void()> fn) {
    auto t = std::make_shared<Timer>(pool_);
    t->timer.expires_after(delay);
    t->timer.async_wait([t, fn = std::move(fn)](const boost::system::error_code& ec) {
        if (ec || t->cancelled) return;
        run_guarded(fn);
    });
    // The flag stops a wait that already ended; the timer's own cancel frees a long one.
    return [t] {
        t->cancelled = true;
        boost::asio::post(t->timer.get_executor(), [t] { t->timer.cancel(); });
    };
}

void TaskRuntime::shutdown() {
    if (stopped_.exchange(true)) return;
    pool_.stop();
    pool_.join();
    serial_.stop();
}

}  // namespace zilt

#include "platform/front_app/atspi/atspi_thread.hpp"

#include <atspi/atspi.h>

namespace zilt::atspi {
namespace {

// Presses queue at most this many jobs behind one that is stuck; more would
// only pile up work whose callers have long given up.
constexpr std::size_t kMaxQueuedJobs = 4;

// How often the thread looks at the bus while idle, so its signals (which
// keep libatspi's view of the applications current) do not pile up.
constexpr auto kIdleDispatch = std::chrono::milliseconds(500);

}  // namespace

AtspiThread::AtspiThread(std::chrono::milliseconds call_timeout, std::function<void()> on_stop)
    : on_stop_(std::move(on_stop)), thread_([this, call_timeout] { loop(call_timeout); }) {}

AtspiThread::~AtspiThread() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

bool AtspiThread::post(std::function<void()> job, bool urgent) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || (!urgent && jobs_.size() >= kMaxQueuedJobs)) return false;
        if (urgent)
            jobs_.push_front(std::move(job));
        else
            jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
}

bool AtspiThread::connected() const {
    std::lock_guard lock(mutex_);
    return connected_;
}

void AtspiThread::loop(std::chrono::milliseconds call_timeout) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    bool started = false, connected = false;
    // Connected at the first job: a program that never asks never joins the bus.
    auto start = [&] {
        started = true;
        // 0: connected now, 1: already (an earlier thread of this process), 2: no bus.
        connected = atspi_init() != 2;
        if (connected) {
            atspi_set_main_context(context);
            // -1: no longer grace for applications that registered moments ago.
            atspi_set_timeout(static_cast<gint>(call_timeout.count()), -1);
        }
        std::lock_guard lock(mutex_);
        connected_ = connected;
    };
    while (true) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, kIdleDispatch, [this] { return stopping_ || !jobs_.empty(); });
            if (!jobs_.empty()) {
                job = std::move(jobs_.front());
                jobs_.pop_front();
            } else if (stopping_) {
                break;
            }
        }
        if (job && !started) start();
        while (g_main_context_iteration(context, FALSE)) {
        }
        if (job) {
            try {
                job();
            } catch (...) {
                // The caller sees no result; the thread goes on.
            }
        }
    }
    if (on_stop_) {
        try {
            on_stop_();
        } catch (...) {
        }
    }
    // libatspi cannot be set up again after atspi_exit(), and its bus stays
    // attached to this context until a later thread takes it over: both stay.
    g_main_context_pop_thread_default(context);
}

}  // namespace zilt::atspi

#include "platform/glib/bus_worker.hpp"

#include "base/guard.hpp"

namespace zilt::glib {
namespace {

// Runs `fn` once on `context`, never inside the caller's own dispatch.
void schedule(GMainContext* context, GSourceFunc fn, gpointer data) {
    GSource* source = g_idle_source_new();
    g_source_set_callback(source, fn, data, nullptr);
    g_source_attach(source, context);
    g_source_unref(source);
}

}  // namespace

BusWorker::BusWorker(Options options)
    : options_(std::move(options)),
      context_(g_main_context_new()),
      loop_(g_main_loop_new(context_, FALSE)),
      thread_([this] {
          g_main_context_push_thread_default(context_);
          g_main_loop_run(loop_);
          if (options_.on_stop) guard_callback(options_.name, options_.on_stop);
          g_main_context_pop_thread_default(context_);
      }) {}

BusWorker::~BusWorker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        jobs_.clear();
    }
    // A source, not g_main_loop_quit: the loop may not be running yet.
    schedule(
        context_,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

bool BusWorker::post(std::function<void()> job, bool urgent) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || (!urgent && options_.max_queued && jobs_.size() >= options_.max_queued))
            return false;
        if (urgent)
            jobs_.push_front(std::move(job));
        else
            jobs_.push_back(std::move(job));
    }
    schedule(
        context_,
        [](gpointer self) -> gboolean {
            static_cast<BusWorker*>(self)->drain();
            return G_SOURCE_REMOVE;
        },
        this);
    return true;
}

void BusWorker::drain() {
    if (busy_) return;  // the job running now drains the rest when it ends
    busy_ = true;
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(mutex_);
            if (stopping_ || jobs_.empty()) break;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        guard_callback(options_.name, job);
    }
    busy_ = false;
}

bool BusWorker::turn_until(const std::function<bool()>& done, Clock::time_point deadline) {
    bool late = false;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    GSource* timer = g_timeout_source_new(static_cast<guint>(std::max<long>(0, left.count())));
    g_source_set_callback(
        timer,
        [](gpointer data) -> gboolean {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        },
        &late, nullptr);
    g_source_attach(timer, context_);
    while (!done() && !late) g_main_context_iteration(context_, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    return done();
}

}  // namespace zilt::glib

#include "net/background_work.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace zilt::relay_server {

namespace {

// On Linux a thread id names one thread to setpriority.
void lower_own_priority(int increment) {
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, tid);
    if (errno == 0) (void)setpriority(PRIO_PROCESS, tid, current + increment);
}

}  // namespace

void run_logging_faults(boost::asio::io_context& ioc, const LogSink& log) {
    for (;;) {
        try {
            ioc.run();
            return;
        } catch (const std::exception& e) {
            log("[zilt-relay] error in an event handler: " + log_text(e.what()) + "; serving on");
        } catch (...) {
            log("[zilt-relay] unknown error in an event handler; serving on");
        }
    }
}

BackgroundWork::BackgroundWork(unsigned threads, int nice_increment, LogSink log)
    : work_(ioc_.get_executor()) {
    for (unsigned i = 0; i < threads; ++i)
        threads_.emplace_back([this, nice_increment, log] {
            lower_own_priority(nice_increment);
            run_logging_faults(ioc_, log);
        });
}

BackgroundWork::~BackgroundWork() { stop(); }

void BackgroundWork::stop() {
    work_.reset();
    ioc_.stop();
    for (auto& t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
}

}  // namespace zilt::relay_server

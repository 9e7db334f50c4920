#include "background_work.hpp"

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

BackgroundWork::BackgroundWork(unsigned threads, int nice_increment) : work_(ioc_.get_executor()) {
  for (unsigned i = 0; i < threads; ++i)
    threads_.emplace_back([this, nice_increment] {
      lower_own_priority(nice_increment);
      ioc_.run();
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

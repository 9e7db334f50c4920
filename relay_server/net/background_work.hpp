#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>
#include <vector>

#include "base/log_text.hpp"

namespace zilt::relay_server {

// Runs `ioc` until it is stopped or out of work. A handler that throws is logged and the loop
// goes on: one failed request must not take the process, and every other client, with it.
void run_logging_faults(boost::asio::io_context& ioc, const LogSink& log);

// Threads for work too long to run between other clients' reads and writes (checking a body of
// megabytes). They run at a lower scheduling priority, so an event-loop thread that wakes
// preempts them even when both share one core.
class BackgroundWork {
  public:
    BackgroundWork(unsigned threads, int nice_increment, LogSink log);
    ~BackgroundWork();
    BackgroundWork(const BackgroundWork&) = delete;
    BackgroundWork& operator=(const BackgroundWork&) = delete;

    boost::asio::any_io_executor executor() { return ioc_.get_executor(); }

    // Drops work not yet started and waits for the threads.
    void stop();

  private:
    boost::asio::io_context ioc_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
};

}  // namespace zilt::relay_server

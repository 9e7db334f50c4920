// A handler that throws is logged and the loop serves on, rather than ending the process.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/background_work.hpp"

namespace zilt::relay_server::testing {
namespace {

TEST(RunLoggingFaults, AThrowingHandlerIsLoggedAndTheNextOnesRun) {
    boost::asio::io_context ioc;
    std::vector<std::string> log;
    int ran = 0;
    boost::asio::post(ioc, [] { throw std::runtime_error("redis: OOM \x01"); });
    boost::asio::post(ioc, [&] { ++ran; });
    boost::asio::post(ioc, [] { throw 42; });
    boost::asio::post(ioc, [&] { ++ran; });
    run_logging_faults(ioc, [&](std::string_view line) { log.emplace_back(line); });
    EXPECT_EQ(ran, 2);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "[zilt-relay] error in an event handler: redis: OOM \\x01; serving on");
    EXPECT_EQ(log[1], "[zilt-relay] unknown error in an event handler; serving on");
}

TEST(BackgroundWork, AThrowingTaskLeavesItsThreadServing) {
    std::vector<std::string> log;
    std::mutex mutex;
    std::promise<void> second;
    {
        BackgroundWork work(1, 0, [&](std::string_view line) {
            std::lock_guard lock(mutex);
            log.emplace_back(line);
        });
        boost::asio::post(work.executor(), [] { throw std::runtime_error("boom"); });
        boost::asio::post(work.executor(), [&] { second.set_value(); });
        EXPECT_EQ(second.get_future().wait_for(std::chrono::seconds(10)),
                  std::future_status::ready);
    }
    std::lock_guard lock(mutex);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("boom"), std::string::npos);
}

}  // namespace
}  // namespace zilt::relay_server::testing

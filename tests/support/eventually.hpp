#pragma once
#include <chrono>
#include <functional>
#include <thread>

namespace zilt::test {

// Polls `cond` every `step` until it holds or `limit` passes. False at the
// deadline, so that the caller's assertion fails there instead of the test
// waiting for ever.
inline bool eventually(const std::function<bool()>& cond,
                       std::chrono::milliseconds limit = std::chrono::seconds(30),
                       std::chrono::milliseconds step = std::chrono::milliseconds(100)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (cond()) return true;
        std::this_thread::sleep_for(step);
    }
    return cond();
}

}  // namespace zilt::test

#pragma once
#include <functional>

namespace zilt::platform {

// The one way onto the main thread: runs the callback there, in posting order.
class MainThread {
  public:
    virtual ~MainThread() = default;
    virtual void post(std::function<void()> fn) = 0;
};

}  // namespace zilt::platform

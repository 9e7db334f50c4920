#pragma once
#include <functional>

#include "platform/accelerator.hpp"

namespace zilt::platform {

// System-wide key grabs. At most one is held by the core at a time.
class Hotkeys {
  public:
    virtual ~Hotkeys() = default;
    virtual void release_all() = 0;
    // False when the grab fails (taken by another program, or unsupported here).
    virtual bool grab(const Accelerator& accel, std::function<void()> on_press) = 0;
};

}  // namespace zilt::platform

#pragma once
#include "base/result.hpp"

namespace zilt::platform {

// Starting the program when the person signs in.
class LoginItem {
  public:
    virtual ~LoginItem() = default;
    virtual TextStatus set_enabled(bool enabled) = 0;
};

}  // namespace zilt::platform

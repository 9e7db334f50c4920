#pragma once
#include "platform/shell/main_thread.hpp"

namespace zilt::gtk {

// Posts onto the GLib default main context; callbacks run in posting order.
class GtkMainThread : public platform::MainThread {
  public:
    void post(std::function<void()> fn) override;
};

}  // namespace zilt::gtk

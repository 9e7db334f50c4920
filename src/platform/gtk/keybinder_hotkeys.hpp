#pragma once
#include <functional>
#include <memory>
#include <string>

#include "platform/hotkeys.hpp"

namespace zilt::gtk {

// Global hotkeys through keybinder (X11 key grabs, NumLock and CapsLock
// variants included). Main thread only; keybinder_init must have run.
class KeybinderHotkeys : public platform::Hotkeys {
  public:
    KeybinderHotkeys();
    ~KeybinderHotkeys() override;
    void release_all() override;
    bool grab(const Accelerator& accel, std::function<void()> on_press) override;

  private:
    struct Binding;
    std::unique_ptr<Binding> bound_;
};

// keybinder's notation of an accelerator, e.g. "<Ctrl><Alt>f".
std::string keybinder_keystring(const Accelerator& accel);

}  // namespace zilt::gtk

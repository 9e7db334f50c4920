#pragma once
#include <functional>
#include <memory>
#include <string>

#include "platform/hotkey/hotkey_chooser.hpp"

namespace zilt::gtk {

// Global hotkeys through keybinder (X11 key grabs, NumLock and CapsLock
// variants included): the source of X11 sessions. Main thread only.
class KeybinderHotkeys : public platform::HotkeySource {
  public:
    KeybinderHotkeys();
    ~KeybinderHotkeys() override;
    const char* name() const override { return "keybinder"; }
    void probe(std::function<void(bool)> done) override;
    void release_all() override;
    // Answers at once: an X11 grab takes or fails on the spot.
    void grab_async(const Accelerator& accel, std::function<void()> on_press,
                    std::function<void(bool)> done) override;

  private:
    struct Binding;
    std::unique_ptr<Binding> bound_;
};

// keybinder's notation of an accelerator, e.g. "<Ctrl><Alt>f".
std::string keybinder_keystring(const Accelerator& accel);

}  // namespace zilt::gtk

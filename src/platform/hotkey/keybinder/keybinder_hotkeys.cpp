#include "platform/hotkey/keybinder/keybinder_hotkeys.hpp"

#include <keybinder.h>

#include "base/guard.hpp"

namespace zilt::gtk {

struct KeybinderHotkeys::Binding {
    std::string keystring;
    std::function<void()> on_press;
};

namespace {
void on_key(const char*, void* data) {
    auto* fn = static_cast<std::function<void()>*>(data);
    guard_callback("hotkey handler", [fn] {
        if (*fn) (*fn)();
    });
}
}  // namespace

KeybinderHotkeys::KeybinderHotkeys() { keybinder_init(); }

KeybinderHotkeys::~KeybinderHotkeys() { release_all(); }

void KeybinderHotkeys::probe(std::function<void(bool)> done) { done(keybinder_supported()); }

std::string keybinder_keystring(const Accelerator& accel) {
    return spell_accelerator(accel, {"<Ctrl>", "<Alt>", "<Shift>", "<Super>"});
}

void KeybinderHotkeys::release_all() {
    if (!bound_) return;
    keybinder_unbind_all(bound_->keystring.c_str());
    bound_.reset();
}

void KeybinderHotkeys::grab_async(const Accelerator& accel, std::function<void()> on_press,
                                  std::function<void(bool)> done) {
    release_all();
    if (!keybinder_supported()) return done(false);
    auto binding =
        std::make_unique<Binding>(Binding{keybinder_keystring(accel), std::move(on_press)});
    if (!keybinder_bind(binding->keystring.c_str(), on_key, &binding->on_press)) return done(false);
    bound_ = std::move(binding);
    done(true);
}

}  // namespace zilt::gtk

#include "platform/hotkey/hotkey_chooser.hpp"

#include <cstdio>

namespace zilt::platform {

HotkeyChooser::HotkeyChooser(std::vector<std::unique_ptr<HotkeySource>> sources,
                             DesktopShortcutRoute route)
    : sources_(std::move(sources)), route_(std::move(route)) {}

void HotkeyChooser::release_all() {
    if (holder_) holder_->release_all();
    holder_ = nullptr;
}

void HotkeyChooser::with_next_available(std::function<void(bool)> then) {
    if (next_ >= sources_.size()) {
        // With every source passed over, the last failure is still why.
        fault_ = any_present_ ? last_failure_ : "none";
        return then(false);
    }
    HotkeySource& source = *sources_[next_];
    source.probe([this, &source, then = std::move(then)](bool present) {
        if (present) {
            any_present_ = true;
            return then(true);
        }
        const std::string why = source.fault();
        std::fprintf(stderr, "[zilt] hotkey: %s is not available here%s%s%s\n", source.name(),
                     why.empty() ? "" : " (", why.c_str(), why.empty() ? "" : ")");
        ++next_;
        with_next_available(then);
    });
}

bool HotkeyChooser::passed_over(HotkeySource& source) {
    const std::string fault = source.fault();
    if (fault.empty()) return false;
    std::fprintf(stderr, "[zilt] hotkey: %s failed (%s); trying the next source\n", source.name(),
                 fault.c_str());
    last_failure_ = fault;
    ++next_;
    return true;
}

void HotkeyChooser::grab_async(const Accelerator& accel, std::function<void()> on_press,
                               std::function<void(bool)> done) {
    release_all();
    fault_.clear();
    try_from_next(accel, std::move(on_press), std::move(done));
}

void HotkeyChooser::try_from_next(const Accelerator& accel, std::function<void()> on_press,
                                  std::function<void(bool)> done) {
    with_next_available([this, accel, on_press, done](bool present) {
        if (!present) return done(false);
        HotkeySource& source = *sources_[next_];
        source.grab_async(accel, on_press, [this, &source, accel, on_press, done](bool bound) {
            if (bound) {
                holder_ = &source;
                return done(true);
            }
            if (!passed_over(source)) return done(false);
            try_from_next(accel, on_press, done);
        });
    });
}

HotkeyStatus HotkeyChooser::status() const {
    HotkeyStatus status;
    if (holder_) {
        status = holder_->status();
        status.source = holder_->name();
    } else {
        status.fault = fault_;
    }
    status.desktop = route_.desktop;
    status.command = route_.command;
    return status;
}

TextResult<bool> HotkeyChooser::add_desktop_shortcut(const Accelerator& accel) {
    if (!route_.write) return Hotkeys::add_desktop_shortcut(accel);
    return route_.write(accel, route_.command);
}

}  // namespace zilt::platform

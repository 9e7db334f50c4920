#include "platform/hotkey_chooser.hpp"

#include <cstdio>

namespace zilt::platform {

HotkeyChooser::HotkeyChooser(std::vector<std::unique_ptr<HotkeySource>> sources,
                             DesktopShortcutRoute route)
    : sources_(std::move(sources)), route_(std::move(route)) {}

void HotkeyChooser::release_all() {
    if (holder_) holder_->release_all();
    holder_ = nullptr;
}

bool HotkeyChooser::grab(const Accelerator& accel, std::function<void()> on_press) {
    release_all();
    for (; next_ < sources_.size(); ++next_) {
        HotkeySource& source = *sources_[next_];
        if (!source.available()) {
            const std::string why = source.fault();
            std::fprintf(stderr, "[zilt] hotkey: %s is not available here%s%s%s\n", source.name(),
                         why.empty() ? "" : " (", why.c_str(), why.empty() ? "" : ")");
            continue;
        }
        if (source.grab(accel, on_press)) {
            holder_ = &source;
            return true;
        }
        const std::string fault = source.fault();
        if (fault.empty()) return false;
        std::fprintf(stderr, "[zilt] hotkey: %s failed (%s); trying the next source\n",
                     source.name(), fault.c_str());
    }
    return false;
}

HotkeyStatus HotkeyChooser::status() const {
    HotkeyStatus status;
    if (holder_) {
        status = holder_->status();
        status.source = holder_->name();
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

#include "platform/headless/headless_shell.hpp"

namespace zilt::headless {

void HeadlessEventEmitter::emit(const std::string& name, const nlohmann::json& payload) {
    std::function<void(const std::string&, const nlohmann::json&)> sink;
    {
        std::lock_guard lock(mutex_);
        sink = sink_;
    }
    if (sink) sink(name, payload);
}

void HeadlessEventEmitter::set_sink(
    std::function<void(const std::string&, const nlohmann::json&)> sink) {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
}

TextStatus HeadlessTray::build(const std::vector<platform::MenuEntry>& e,
                               platform::TrayHandlers h) {
    entries = e;
    handlers = std::move(h);
    built = true;
    for (const auto& entry : e)
        if (entry.id == "status") status_text = entry.text;
    return {};
}

void HeadlessTray::set_status_text(const std::string& text) {
    std::lock_guard lock(mutex);
    if (built) status_text = text;
}

void HeadlessTray::set_update_item(const std::string& text, bool enabled) {
    std::lock_guard lock(mutex);
    if (!built) return;
    update_text = text;
    update_enabled = enabled;
}

void HeadlessHotkeys::release_all() {
    held.reset();
    on_press_ = nullptr;
}

void HeadlessHotkeys::grab_async(const Accelerator& accel, std::function<void()> on_press,
                                 std::function<void(bool)> done) {
    held = accel;
    on_press_ = std::move(on_press);
    done(true);
}

bool HeadlessHotkeys::press() {
    if (!held) return false;
    if (on_press_) on_press_();
    return true;
}

TextStatus HeadlessLoginItem::set_enabled(bool on) {
    enabled = on;
    return {};
}

TextStatus HeadlessWindow::move_to(int x, int y) {
    position = std::pair{x, y};
    return {};
}

TextStatus HeadlessWindow::show() {
    visible = true;
    return {};
}

}  // namespace zilt::headless

#include "platform/fake/fake_shell.hpp"

namespace zilt::fake {

void FakeEventEmitter::emit(const std::string& name, const nlohmann::json& payload) {
    std::function<void(const std::string&, const nlohmann::json&)> sink;
    {
        std::lock_guard lock(mutex_);
        emitted_.emplace_back(name, payload);
        sink = sink_;
    }
    if (sink) sink(name, payload);
}

std::vector<std::pair<std::string, nlohmann::json>> FakeEventEmitter::emitted() const {
    std::lock_guard lock(mutex_);
    return emitted_;
}

void FakeEventEmitter::set_sink(
    std::function<void(const std::string&, const nlohmann::json&)> sink) {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
}

TextStatus FakeTray::build(const std::vector<platform::MenuEntry>& e, platform::TrayHandlers h) {
    if (build_error) return TextStatus::failure(*build_error);
    entries = e;
    handlers = std::move(h);
    built = true;
    for (const auto& entry : e)
        if (entry.id == "status") status_text = entry.text;
    return {};
}

void FakeTray::set_status_text(const std::string& text) {
    std::lock_guard lock(mutex);
    if (!built) return;
    status_text = text;
    status_history.push_back(text);
}

void FakeTray::set_update_item(const std::string& text, bool enabled) {
    std::lock_guard lock(mutex);
    if (!built) return;
    update_text = text;
    update_enabled = enabled;
}

std::string accelerator_text(const Accelerator& accel) {
    std::string out;
    if (accel.modifiers & kCtrl) out += "Ctrl+";
    if (accel.modifiers & kAlt) out += "Alt+";
    if (accel.modifiers & kShift) out += "Shift+";
    if (accel.modifiers & kSuper) out += "Super+";
    return out + accel.key;
}

void FakeHotkeys::release_all() {
    ++releases;
    held.reset();
    on_press_ = nullptr;
}

bool FakeHotkeys::grab(const Accelerator& accel, std::function<void()> on_press) {
    const std::string text = accelerator_text(accel);
    grab_attempts.push_back(text);
    if (taken.count(text)) return false;
    held = accel;
    on_press_ = std::move(on_press);
    return true;
}

void FakeHotkeys::grab_async(const Accelerator& accel, std::function<void()> on_press,
                             std::function<void(bool)> done) {
    if (!answer_later) return done(grab(accel, std::move(on_press)));
    answer = [this, accel, on_press = std::move(on_press), done = std::move(done)] {
        done(grab(accel, on_press));
    };
}

bool FakeHotkeys::press() {
    if (!held) return false;
    if (on_press_) on_press_();
    return true;
}

TextStatus FakeLoginItem::set_enabled(bool on) {
    calls.push_back(on);
    if (fail_with) return TextStatus::failure(*fail_with);
    enabled = on;
    return {};
}

TextStatus FakeWindow::move_to(int x, int y) {
    position = std::pair{x, y};
    return {};
}

TextStatus FakeWindow::center() {
    ++centered;
    return {};
}

TextStatus FakeWindow::show() {
    if (show_error) return TextStatus::failure(*show_error);
    visible = true;
    return {};
}

TextStatus FakeWindow::focus() {
    if (focus_error) return TextStatus::failure(*focus_error);
    return {};
}

}  // namespace zilt::fake

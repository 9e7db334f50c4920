#include "support/fake/fake_shell.hpp"

namespace zilt::fake {

void FakeEventEmitter::emit(const std::string& name, const nlohmann::json& payload) {
    {
        std::lock_guard lock(mutex_);
        emitted_.emplace_back(name, payload);
    }
    HeadlessEventEmitter::emit(name, payload);
}

std::vector<std::pair<std::string, nlohmann::json>> FakeEventEmitter::emitted() const {
    std::lock_guard lock(mutex_);
    return emitted_;
}

TextStatus FakeTray::build(const std::vector<platform::MenuEntry>& e, platform::TrayHandlers h) {
    if (build_error) return TextStatus::failure(*build_error);
    return HeadlessTray::build(e, std::move(h));
}

void FakeTray::set_status_text(const std::string& text) {
    HeadlessTray::set_status_text(text);
    std::lock_guard lock(mutex);
    if (built) status_history.push_back(text);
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
    HeadlessHotkeys::release_all();
}

void FakeHotkeys::attempt(const Accelerator& accel, std::function<void()> on_press,
                          std::function<void(bool)> done) {
    const std::string text = accelerator_text(accel);
    grab_attempts.push_back(text);
    if (taken.count(text)) return done(false);
    HeadlessHotkeys::grab_async(accel, std::move(on_press), std::move(done));
}

void FakeHotkeys::grab_async(const Accelerator& accel, std::function<void()> on_press,
                             std::function<void(bool)> done) {
    if (!answer_later) return attempt(accel, std::move(on_press), std::move(done));
    answer = [this, accel, on_press = std::move(on_press), done = std::move(done)] {
        attempt(accel, on_press, done);
    };
}

TextStatus FakeLoginItem::set_enabled(bool on) {
    calls.push_back(on);
    if (fail_with) return TextStatus::failure(*fail_with);
    return HeadlessLoginItem::set_enabled(on);
}

TextStatus FakeWindow::center() {
    ++centered;
    return HeadlessWindow::center();
}

TextStatus FakeWindow::show() {
    if (show_error) return TextStatus::failure(*show_error);
    return HeadlessWindow::show();
}

TextStatus FakeWindow::focus() {
    if (focus_error) return TextStatus::failure(*focus_error);
    return HeadlessWindow::focus();
}

}  // namespace zilt::fake

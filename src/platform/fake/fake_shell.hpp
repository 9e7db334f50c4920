#pragma once
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/shell/event_emitter.hpp"
#include "platform/hotkey/hotkeys.hpp"
#include "platform/login_item/login_item.hpp"
#include "platform/shell/tray.hpp"
#include "platform/shell/window.hpp"

namespace zilt::fake {

// Records every event; an optional sink forwards them (the bridge streams them out).
class FakeEventEmitter : public platform::EventEmitter {
  public:
    void emit(const std::string& name, const nlohmann::json& payload) override;
    std::vector<std::pair<std::string, nlohmann::json>> emitted() const;
    void set_sink(std::function<void(const std::string&, const nlohmann::json&)> sink);

  private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, nlohmann::json>> emitted_;
    std::function<void(const std::string&, const nlohmann::json&)> sink_;
};

class FakeTray : public platform::Tray {
  public:
    TextStatus build(const std::vector<platform::MenuEntry>& entries,
                     platform::TrayHandlers handlers) override;
    void set_status_text(const std::string& text) override;
    void set_update_item(const std::string& text, bool enabled) override;

    std::vector<platform::MenuEntry> entries;  // as last built
    platform::TrayHandlers handlers;
    std::optional<std::string> build_error;

    // Like the real tray, callable from any thread (update checks run on workers).
    mutable std::mutex mutex;
    bool built = true;  // false: the menu does not exist yet, changes are dropped
    std::string status_text = "Not paired";
    std::string update_text = "Check for updates";
    bool update_enabled = true;
    std::vector<std::string> status_history;
};

// Accelerators listed in `taken` behave as held by another program.
class FakeHotkeys : public platform::Hotkeys {
  public:
    void release_all() override;
    bool grab(const Accelerator& accel, std::function<void()> on_press) override;
    // With `answer_later`, the outcome waits in `answer` until the test runs
    // it, as a desktop asking the person first would.
    void grab_async(const Accelerator& accel, std::function<void()> on_press,
                    std::function<void(bool)> done) override;
    // Simulates a key press of the held accelerator; false when none is held.
    bool press();

    std::set<std::string> taken;  // canonical texts such as "Ctrl+Alt+F"
    std::optional<Accelerator> held;
    std::vector<std::string> grab_attempts;
    int releases = 0;
    bool answer_later = false;
    std::function<void()> answer;

  private:
    std::function<void()> on_press_;
};

std::string accelerator_text(const Accelerator& accel);

class FakeLoginItem : public platform::LoginItem {
  public:
    TextStatus set_enabled(bool enabled) override;
    std::optional<bool> enabled;
    std::vector<bool> calls;
    std::optional<std::string> fail_with;
};

class FakeWindow : public platform::PopupWindow {
  public:
    bool exists() const override { return present; }
    std::optional<platform::PixelSize> outer_size() override { return size; }
    std::optional<platform::PixelPoint> pointer_position() override { return pointer; }
    std::optional<platform::MonitorArea> pointer_monitor() override { return monitor; }
    TextStatus move_to(int x, int y) override;
    TextStatus center() override;
    TextStatus show() override;
    TextStatus focus() override;
    void hide() override { visible = false; }
    bool is_visible() const override { return visible; }
    void set_event_handlers(platform::WindowEvents e) override { events = std::move(e); }

    bool present = true;
    bool visible = false;
    std::optional<platform::PixelSize> size = platform::PixelSize{816, 1132};
    std::optional<platform::PixelPoint> pointer = platform::PixelPoint{100, 100};
    std::optional<platform::MonitorArea> monitor = platform::MonitorArea{0, 0, 1920, 1080, 1};
    std::optional<std::pair<int, int>> position;
    int centered = 0;
    std::optional<std::string> show_error;
    std::optional<std::string> focus_error;
    platform::WindowEvents events;
};

}  // namespace zilt::fake

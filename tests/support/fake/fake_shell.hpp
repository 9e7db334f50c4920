#pragma once
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/headless/headless_shell.hpp"

namespace zilt::fake {

// Records every event, then hands it on like the headless emitter.
class FakeEventEmitter : public headless::HeadlessEventEmitter {
  public:
    void emit(const std::string& name, const nlohmann::json& payload) override;
    std::vector<std::pair<std::string, nlohmann::json>> emitted() const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, nlohmann::json>> emitted_;
};

class FakeTray : public headless::HeadlessTray {
  public:
    TextStatus build(const std::vector<platform::MenuEntry>& entries,
                     platform::TrayHandlers handlers) override;
    void set_status_text(const std::string& text) override;

    std::optional<std::string> build_error;
    std::vector<std::string> status_history;  // guarded by `mutex`
};

// Accelerators listed in `taken` behave as held by another program.
class FakeHotkeys : public headless::HeadlessHotkeys {
  public:
    void release_all() override;
    // With `answer_later`, the outcome waits in `answer` until the test runs
    // it, as a desktop asking the person first would.
    void grab_async(const Accelerator& accel, std::function<void()> on_press,
                    std::function<void(bool)> done) override;

    std::set<std::string> taken;  // canonical texts such as "Ctrl+Alt+F"
    std::vector<std::string> grab_attempts;
    int releases = 0;
    bool answer_later = false;
    std::function<void()> answer;

  private:
    void attempt(const Accelerator& accel, std::function<void()> on_press,
                 std::function<void(bool)> done);
};

std::string accelerator_text(const Accelerator& accel);

class FakeLoginItem : public headless::HeadlessLoginItem {
  public:
    TextStatus set_enabled(bool enabled) override;
    std::vector<bool> calls;
    std::optional<std::string> fail_with;
};

class FakeWindow : public headless::HeadlessWindow {
  public:
    TextStatus center() override;
    TextStatus show() override;
    TextStatus focus() override;

    int centered = 0;
    std::optional<std::string> show_error;
    std::optional<std::string> focus_error;
};

}  // namespace zilt::fake

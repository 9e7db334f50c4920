#pragma once
// The main thread of a hotkey test: a source's answers are waited for by
// turning it, as the program's main loop would.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/headless/headless_main_thread.hpp"
#include "platform/hotkey/hotkey_chooser.hpp"

namespace zilt::test {

class HotkeyMainThread : public headless::HeadlessMainThread {
  public:
    // Turns until `done` holds or `limit` passes.
    bool settle(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end)
            if (run_until(done, std::chrono::milliseconds(50))) return true;
        return done();
    }
    // The probe's answer.
    bool probed(platform::HotkeySource& source) {
        auto answer = std::make_shared<std::optional<bool>>();
        source.probe([answer](bool p) { *answer = p; });
        settle([&] { return answer->has_value(); });
        return answer->value_or(false);
    }
    // The grab's answer.
    bool grabbed(platform::Hotkeys& hotkeys, const Accelerator& accel,
                 std::function<void()> on_press) {
        auto bound = std::make_shared<std::optional<bool>>();
        hotkeys.grab_async(accel, std::move(on_press), [bound](bool b) { *bound = b; });
        settle([&] { return bound->has_value(); });
        return bound->value_or(false);
    }
};

}  // namespace zilt::test

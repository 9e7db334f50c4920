#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/headless/headless_main_thread.hpp"
#include "platform/hotkey/hotkey_chooser.hpp"

namespace zilt::test {

// The main thread of a hotkey test: a source's answers are waited for by
// turning it, as the program's main loop would.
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
    struct Answer {
        std::optional<bool> value;
        std::chrono::steady_clock::duration took{};
    };
    // Asks with `ask(done)` and checks that the main thread stays free until
    // the answer comes: `ask` returns at once, and work posted after it runs
    // before `done` does.
    Answer answered_freely(const std::function<void(std::function<void(bool)>)>& ask) {
        Answer answer;
        bool turned_while_waiting = false;
        const auto asked = std::chrono::steady_clock::now();
        ask([&answer](bool value) { answer.value = value; });
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(300))
            << "the question returns at once";
        post([&] { turned_while_waiting = !answer.value; });
        EXPECT_TRUE(settle([&] { return answer.value.has_value(); }));
        EXPECT_TRUE(turned_while_waiting) << "other main-thread work ran before the answer";
        answer.took = std::chrono::steady_clock::now() - asked;
        return answer;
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

#pragma once
#include <cstddef>
#include <functional>

#include "base/task_runtime.hpp"
#include "platform/front_app/front_app.hpp"
#include "platform/shell/event_emitter.hpp"

namespace zilt {

// Longest tab title passed on, in bytes (cut at a character boundary). Real
// titles are far shorter; a page can make its own as long as it likes.
inline constexpr std::size_t kMaxTitleBytes = 1024;

// The context as it leaves the process: the title cut to kMaxTitleBytes.
platform::FrontContext bounded_context(platform::FrontContext context);

// A press of the global hotkey: pin the front application before anything
// else (the popup coming forward would take its place), tell the UI, bring
// the popup forward with `show`, then describe the pinned application on the
// task runtime, which emits the context. Failures of either step only mean
// less context; nothing throws.
void on_hotkey_press(platform::FrontApp& front_app, platform::EventEmitter& events,
                     TaskRuntime& tasks, const std::function<void()>& show = {});

}  // namespace zilt

#pragma once
#include "platform/event_emitter.hpp"
#include "platform/front_app.hpp"

namespace zilt {

// A press of the global hotkey: pin the front application before anything
// else (the popup coming forward would take its place), tell the UI, then
// describe the pinned application on a detached thread that emits the context.
void on_hotkey_press(platform::FrontApp& front_app, platform::EventEmitter& events);

}  // namespace zilt

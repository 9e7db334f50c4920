#include "context/hotkey_press.hpp"

#include <thread>

namespace zilt {

void on_hotkey_press(platform::FrontApp& front_app, platform::EventEmitter& events) {
    std::optional<std::string> pinned;
    try {
        pinned = front_app.pin();
    } catch (...) {
        // An unreadable front application only means less context.
    }
    events.emit("zilt://hotkey", nullptr);
    std::thread([&front_app, &events, pinned] {
        platform::FrontContext context;
        try {
            context = front_app.describe(pinned);
        } catch (...) {
            context = {};
        }
        events.emit("zilt://context", context.to_json());
    }).detach();
}

}  // namespace zilt

#include "context/hotkey_press.hpp"

#include "base/utf8_text.hpp"

namespace zilt {

platform::FrontContext bounded_context(platform::FrontContext context) {
    if (context.title.size() > kMaxTitleBytes)
        context.title = text::trim(text::utf8_prefix(context.title, kMaxTitleBytes));
    return context;
}

void on_hotkey_press(platform::FrontApp& front_app, platform::EventEmitter& events,
                     TaskRuntime& tasks, const std::function<void()>& show) {
    std::optional<std::string> pinned;
    try {
        pinned = front_app.pin();
    } catch (...) {
        // An unreadable front application only means less context.
    }
    events.emit("zilt://hotkey", nullptr);
    // Shown here rather than when the page asks: one trip through the page
    // less. The page's message goes out first on the same channel, so the
    // web process has set up the press's screen before it paints the window.
    if (show) show();
    tasks.post([&front_app, &events, pinned] {
        platform::FrontContext context;
        try {
            context = bounded_context(front_app.describe(pinned));
        } catch (...) {
            context = {};
        }
        events.emit("zilt://context", context.to_json());
    });
}

}  // namespace zilt

#include "platform/front_app/x11/window_context.hpp"

#include <algorithm>

#include "base/utf8_text.hpp"
#include "platform/front_app/linux_browsers.hpp"

namespace zilt::x11 {
using namespace text;
namespace {

std::string app_name(const WindowFacts& w) {
    const std::string& cls = !w.wm_class.empty() ? w.wm_class : w.wm_instance;
    if (cls.empty()) return lower(trim(w.command));
    // Reverse-domain classes (org.gnome.Nautilus) name the app in their last part.
    if (std::count(cls.begin(), cls.end(), '.') >= 2) return lower(cls.substr(cls.rfind('.') + 1));
    return lower(trim(cls));
}

}  // namespace

platform::FrontContext context_from_window(const WindowFacts& window) {
    platform::FrontContext context;
    if (const auto* b = platform::browser_by_window_class(window.wm_instance, window.wm_class)) {
        context.process = std::string(b->name);
        context.title = platform::title_without_browser_name(trim(window.title), *b);
    } else {
        context.process = app_name(window);
    }
    return context;
}

bool is_browser_window(const WindowFacts& window) {
    return platform::browser_by_window_class(window.wm_instance, window.wm_class) != nullptr;
}

}  // namespace zilt::x11

#pragma once
#include <exception>
#include <utility>

namespace zilt {

// Writes "[zilt] <where> failed: <what>" to standard error.
void log_callback_failure(const char* where, const char* what) noexcept;

// Runs `fn` where C code called us (a GTK signal, keybinder, the indicator,
// a GLib source, an Asio handler): an exception must not unwind through C,
// so it is logged as one line and stops here.
template <typename F>
void guard_callback(const char* where, F&& fn) noexcept {
    try {
        std::forward<F>(fn)();
    } catch (const std::exception& e) {
        log_callback_failure(where, e.what());
    } catch (...) {
        log_callback_failure(where, nullptr);
    }
}

// The same for callbacks that answer C with a value: `on_failure` when `fn` threw.
template <typename R, typename F>
R guard_callback(const char* where, R on_failure, F&& fn) noexcept {
    try {
        return std::forward<F>(fn)();
    } catch (const std::exception& e) {
        log_callback_failure(where, e.what());
    } catch (...) {
        log_callback_failure(where, nullptr);
    }
    return on_failure;
}

}  // namespace zilt

#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lib/command_error.hpp"
#include "platform/clipboard.hpp"

namespace zilt::clipboard {

// The text this program last put on the clipboard. The clipboard watcher
// never reports it as something the person copied.
class PlacedText {
public:
    void set(const std::string& text);
    std::optional<std::string> get() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> text_;
};

// Seconds a copied text stays on the clipboard: the setting, within 1 s to 1 h.
std::chrono::seconds clear_delay(std::uint64_t configured_secs);

// Puts texts on the clipboard and takes each away again after its delay,
// unless a later copy or the person has replaced it in the meantime.
class SecretCopy {
public:
    // Runs `task` once `delay` has passed, off the calling thread.
    using Scheduler = std::function<void(std::chrono::milliseconds delay, std::function<void()> task)>;

    SecretCopy(platform::Clipboard& clipboard, Scheduler schedule);
    ~SecretCopy();
    SecretCopy(const SecretCopy&) = delete;
    SecretCopy& operator=(const SecretCopy&) = delete;

    // Writes `value` as a concealed text and schedules its clearing after the
    // delay `configured_secs()` gives (read only once the write succeeded).
    CmdStatus copy(const std::string& value, const std::function<std::uint64_t()>& configured_secs);

    const PlacedText& placed() const;
    // Whether `text` is the text this program last put on the clipboard.
    bool is_placed_text(const std::string& text) const;
    std::uint64_t generation() const;
    // Tests drive the clear tasks themselves.
    void set_scheduler(Scheduler schedule);

private:
    struct State;
    std::shared_ptr<State> state_;
    Scheduler schedule_;
};

}  // namespace zilt::clipboard

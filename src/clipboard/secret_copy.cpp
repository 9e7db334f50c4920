#include "clipboard/secret_copy.hpp"

#include <sodium.h>

#include <algorithm>

namespace zilt::clipboard {

// Shared with the clear tasks, which may outlive the owner; they hold it weakly.
struct SecretCopy::State {
    explicit State(platform::Clipboard& c) : clipboard(c) {}
    platform::Clipboard& clipboard;
    PlacedText placed;
    std::atomic<std::uint64_t> generation{0};
};

namespace {

constexpr std::uint64_t kMinDelaySecs = 1;
constexpr std::uint64_t kMaxDelaySecs = 3600;

void wipe(std::string& s) {
    if (!s.empty()) sodium_memzero(s.data(), s.size());
    s.clear();
}

}  // namespace

void PlacedText::set(const std::string& text) {
    std::lock_guard lock(mutex_);
    text_ = text;
}

std::optional<std::string> PlacedText::get() const {
    std::lock_guard lock(mutex_);
    return text_;
}

std::chrono::seconds clear_delay(std::uint64_t configured_secs) {
    return std::chrono::seconds(std::clamp(configured_secs, kMinDelaySecs, kMaxDelaySecs));
}

SecretCopy::SecretCopy(platform::Clipboard& clipboard, Scheduler schedule)
    : state_(std::make_shared<State>(clipboard)), schedule_(std::move(schedule)) {}

SecretCopy::~SecretCopy() = default;

CmdStatus SecretCopy::copy(const std::string& value, const std::function<std::uint64_t()>& configured_secs) {
    state_->placed.set(value);
    if (auto written = state_->clipboard.write_text(value, true); !written)
        return CmdStatus::failure(CommandError::other("clipboard: " + written.error()));
    const std::uint64_t generation = ++state_->generation;
    const auto delay = clear_delay(configured_secs());

    std::weak_ptr<State> weak = state_;
    schedule_(delay, [weak, generation, value = std::string(value)]() mutable {
        const auto state = weak.lock();
        // A later copy owns the clipboard now, or the owner is gone.
        if (!state || state->generation.load() != generation) {
            wipe(value);
            return;
        }
        const auto now = state->clipboard.read_text();
        // The person copied something else (also something that is not text).
        const bool replaced = now.ok() && now.value() != std::optional<std::string>(value);
        if (!replaced) {
            (void)state->clipboard.clear();
            (void)state->clipboard.write_text("", false);
        }
        wipe(value);
    });
    return {};
}

const PlacedText& SecretCopy::placed() const { return state_->placed; }

bool SecretCopy::is_placed_text(const std::string& text) const {
    const auto placed = state_->placed.get();
    return placed && placed->size() == text.size() &&
           (text.empty() || sodium_memcmp(placed->data(), text.data(), text.size()) == 0);
}

std::uint64_t SecretCopy::generation() const { return state_->generation.load(); }

void SecretCopy::set_scheduler(Scheduler schedule) { schedule_ = std::move(schedule); }

}  // namespace zilt::clipboard

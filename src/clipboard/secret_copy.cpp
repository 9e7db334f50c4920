#include "clipboard/secret_copy.hpp"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

namespace zilt::clipboard {

// Shared with the clear tasks, which may outlive the owner; they hold it weakly.
struct SecretCopy::State {
    // `placed` keeps a reference to `fingerprint`, so `fingerprint` must stay declared before it.
    explicit State(platform::Clipboard& c) : clipboard(c), placed(fingerprint) {}
    platform::Clipboard& clipboard;
    TextFingerprint fingerprint;
    PlacedText placed;
    std::atomic<std::uint64_t> generation{0};
    std::mutex last_mutex;
    std::optional<Placed> last;  // the newest text written, for clear_now()
};

namespace {

constexpr std::uint64_t kMinDelaySecs = 1;
constexpr std::uint64_t kMaxDelaySecs = 3600;

}  // namespace

TextFingerprint::TextFingerprint() {
    // A repeated call returns 1, so only a negative result is a failure.
    if (sodium_init() < 0) throw std::runtime_error("libsodium unavailable");
    // Each object draws its own key: digests compare only when the same object made them.
    randombytes_buf(key_.data(), key_.size());
}

TextFingerprint::~TextFingerprint() { sodium_memzero(key_.data(), key_.size()); }

TextFingerprint::Digest TextFingerprint::of(std::string_view text) const {
    Digest out{};
    crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                       text.size(), key_.data(), key_.size());
    return out;
}

bool TextFingerprint::same(const Digest& a, const Digest& b) {
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

void PlacedText::set(std::string_view text) {
    const auto digest = fingerprint_.of(text);
    std::lock_guard lock(mutex_);
    digest_ = digest;
}

bool PlacedText::matches(std::string_view text) const {
    const auto digest = fingerprint_.of(text);
    std::lock_guard lock(mutex_);
    // Before the first set() there is no digest and nothing matches.
    return digest_ && TextFingerprint::same(*digest_, digest);
}

std::chrono::seconds clear_delay(std::uint64_t configured_secs) {
    // A setting of 0 gives 1 s, and 7200 gives 3600 s.
    return std::chrono::seconds(std::clamp(configured_secs, kMinDelaySecs, kMaxDelaySecs));
}

SecretCopy::SecretCopy(platform::Clipboard& clipboard, Scheduler schedule)
    : state_(std::make_shared<State>(clipboard)), schedule_(std::move(schedule)) {}

SecretCopy::~SecretCopy() = default;

CmdResult<SecretCopy::Placed> SecretCopy::place(const std::string& value) {
    // Recorded before the write, so a watcher woken by that write already finds the text to be our
    // own.
    state_->placed.set(value);
    if (auto written = state_->clipboard.write_text(value, true); !written)
        return CmdResult<Placed>::failure(CommandError::other("clipboard: " + written.error()));
    // The number moves only after a successful write; a failed one leaves the earlier copy's clear
    // task in force.
    const Placed placed{++state_->generation, state_->fingerprint.of(value)};
    std::lock_guard lock(state_->last_mutex);
    state_->last = placed;
    return placed;
}

std::function<void()> SecretCopy::clear_task(const Placed& placed) const {
    // The task may wait up to an hour: it keeps the fingerprint, not the text.
    std::weak_ptr<State> weak = state_;
    return [weak, placed] {
        const auto state = weak.lock();
        // A later copy owns the clipboard now, or the owner is gone.
        if (!state || state->generation.load() != placed.generation) return;
        auto now = state->clipboard.read_text();
        // The person copied something else (also something that is not text).
        const bool replaced =
            now.ok() && (!now.value() || !TextFingerprint::same(state->fingerprint.of(*now.value()),
                                                                placed.digest));
        if (now.ok() && now.value()) sodium_memzero(now.value()->data(), now.value()->size());
        if (!replaced) (void)state->clipboard.clear();
    };
}

void SecretCopy::clear_after(const Placed& placed, std::uint64_t configured_secs) {
    schedule_(clear_delay(configured_secs), clear_task(placed));
}

void SecretCopy::clear_now() {
    std::optional<Placed> last;
    {
        std::lock_guard lock(state_->last_mutex);
        // Copied out so that the scheduler is called without the lock. The task already waiting
        // from clear_after() is not cancelled.
        last = state_->last;
    }
    // Clipboard reads are not made on the main thread, where this is asked for.
    if (last) schedule_(std::chrono::milliseconds(0), clear_task(*last));
}

bool SecretCopy::is_own_text(std::string_view text) const { return state_->placed.matches(text); }

std::uint64_t SecretCopy::generation() const { return state_->generation.load(); }

void SecretCopy::set_scheduler(Scheduler schedule) { schedule_ = std::move(schedule); }

}  // namespace zilt::clipboard

#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "lib/command_error.hpp"
#include "platform/clipboard/clipboard.hpp"

namespace zilt::clipboard {

// Recognises a text again without keeping it: a BLAKE2b digest keyed with a
// random key made for this process, so a memory dump shows neither the text
// nor a digest that could be checked against guesses elsewhere.
class TextFingerprint {
  public:
    using Digest = std::array<std::uint8_t, 32>;

    TextFingerprint();
    ~TextFingerprint();
    TextFingerprint(const TextFingerprint&) = delete;
    TextFingerprint& operator=(const TextFingerprint&) = delete;

    Digest of(std::string_view text) const;
    // In constant time.
    static bool same(const Digest& a, const Digest& b);

  private:
    std::array<std::uint8_t, 32> key_{};
};

// Which text this program last put on the clipboard, as a fingerprint. The
// clipboard watcher never reports that text as something the person copied.
class PlacedText {
  public:
    explicit PlacedText(const TextFingerprint& fingerprint) : fingerprint_(fingerprint) {}
    void set(std::string_view text);
    bool matches(std::string_view text) const;

  private:
    const TextFingerprint& fingerprint_;
    mutable std::mutex mutex_;
    std::optional<TextFingerprint::Digest> digest_;
};

// Seconds a copied text stays on the clipboard: the setting, within 1 s to 1 h.
std::chrono::seconds clear_delay(std::uint64_t configured_secs);

// Puts texts on the clipboard and takes each away again after its delay,
// unless a later copy or the person has replaced it in the meantime.
class SecretCopy {
  public:
    // `clock` runs the clear tasks. Its thread must not be shared with work that
    // can stall (network calls): a clear that waits behind them leaves a password
    // on the clipboard past its delay.
    SecretCopy(platform::Clipboard& clipboard, Clock& clock);
    ~SecretCopy();
    SecretCopy(const SecretCopy&) = delete;
    SecretCopy& operator=(const SecretCopy&) = delete;

    // One placed text, as much as its clearing needs to know.
    struct Placed {
        std::uint64_t generation;
        TextFingerprint::Digest digest;
    };
    // Writes `value` as a concealed text; clear_after() then schedules its clearing.
    CmdResult<Placed> place(const std::string& value);
    void clear_after(const Placed& placed, std::uint64_t configured_secs);

    // Takes the newest placed text off the clipboard without waiting for its
    // delay (the session locked), unless something else has replaced it.
    // Runs on the clock's thread.
    void clear_now();

    // True when `text` is what place() last wrote (also when that write failed).
    // Safe from any thread.
    bool is_own_text(std::string_view text) const;
    std::uint64_t generation() const;

  private:
    struct State;
    std::function<void()> clear_task(const Placed& placed) const;
    std::shared_ptr<State> state_;
    Clock& clock_;
};

}  // namespace zilt::clipboard

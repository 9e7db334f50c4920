#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "base/clock.hpp"
#include "platform/clipboard/clipboard.hpp"

namespace zilt::clipboard {

// Images with more pixel bytes than this are never shared.
constexpr std::size_t kMaxCaptureImageBytes = 12u * 1024 * 1024;
// Largest PNG another device accepts: its Base64 text may be at most 3 MiB
// (the sync layer's image limit). A larger one is reported as too large
// without finishing its encoding.
constexpr std::size_t kMaxSharedPngBytes = 3u * 1024 * 1024 / 4 * 3;
// Between two looks at a clipboard that cannot announce its changes.
constexpr std::chrono::milliseconds kPollInterval{700};
// Between text reads that found nothing.
constexpr std::chrono::milliseconds kTextRetryPause{35};
constexpr int kTextReads = 6;

// Recognises an image again from its size and about 512 sampled bytes.
std::uint64_t image_fingerprint(const RgbaImage& image);

// Reports each new text or image on the clipboard as a capture record
// ({kind:"text", text} or {kind:"image", imageB64}; {kind:"image",
// tooLarge:true} for an image whose PNG could never be shared), except the
// texts this program placed itself and content marked as a secret.
//
// Where the clipboard announces its changes, each change runs one cycle at
// once and an unchanged clipboard costs nothing; elsewhere a cycle runs every
// 700 ms. Each start begins a new generation with empty state, and cycles of
// an older generation end without effect, so a quick stop and start never
// leaves two loops running.
class ClipWatcher {
  public:
    struct Deps {
        platform::Clipboard& clipboard;
        // Receives each capture record; called on a worker thread.
        std::function<void(const nlohmann::json& capture)> capture;
        // Whether `text` is what this program last put on the clipboard itself.
        std::function<bool(const std::string& text)> is_own_text;
        // Runs the cycles, and the short pause between text reads.
        Clock& clock;
    };

    explicit ClipWatcher(Deps deps);
    ~ClipWatcher();
    ClipWatcher(const ClipWatcher&) = delete;
    ClipWatcher& operator=(const ClipWatcher&) = delete;

    // Both on the main thread (the clipboard's change hook lives there).
    void start();
    void stop();
    bool active() const;

    struct Shared;

  private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace zilt::clipboard

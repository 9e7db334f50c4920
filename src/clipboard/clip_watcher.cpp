#include "clipboard/clip_watcher.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>

#include "base/base64.hpp"
#include "base/png.hpp"

namespace zilt::clipboard {

// What one loop remembers between its cycles; a new loop starts empty.
struct LoopState {
    std::optional<std::string> last_text;
    bool has_image_fingerprint = false;
    std::uint64_t last_image_fingerprint = 0;
};

struct ClipWatcher::Shared : std::enable_shared_from_this<ClipWatcher::Shared> {
    explicit Shared(Deps d) : deps(std::move(d)) {}

    enum class Phase { idle, scheduled, running };

    Deps deps;
    std::atomic<bool> active{false};
    // Change announcements so far; a cycle that sees it move discards what it read.
    std::atomic<std::uint64_t> changes{0};

    std::mutex mutex;  // guards the fields below
    std::uint64_t generation = 0;
    bool announced = false;  // the clipboard announces changes for this generation
    Phase phase = Phase::idle;
    bool again = false;  // a change came while a cycle ran
    std::shared_ptr<LoopState> loop;

    void schedule(std::chrono::milliseconds delay, std::uint64_t gen,
                  std::shared_ptr<LoopState> state);
    void cycle(std::uint64_t gen, const std::shared_ptr<LoopState>& state);
    void on_change();
    // Whether a cycle of `gen` that began at change count `seen` may still act.
    bool current(std::uint64_t gen, std::uint64_t seen);
    void look(std::uint64_t gen, LoopState& state);
};

std::uint64_t image_fingerprint(const RgbaImage& image) {
    const std::uint64_t len = image.pixels.size();
    std::uint64_t f =
        (std::uint64_t{image.width} << 40) ^ (std::uint64_t{image.height} << 16) ^ len;
    const std::uint64_t step = std::max<std::uint64_t>(len / 512, 1);
    for (std::uint64_t i = 0; i < len; i += step) f = f * 31 + image.pixels[i];
    return f;
}

void ClipWatcher::Shared::schedule(std::chrono::milliseconds delay, std::uint64_t gen,
                                   std::shared_ptr<LoopState> state) {
    std::weak_ptr<Shared> weak = shared_from_this();
    deps.clock.after(delay, [weak, gen, state = std::move(state)] {
        if (const auto self = weak.lock()) self->cycle(gen, state);
    });
}

bool ClipWatcher::Shared::current(std::uint64_t gen, std::uint64_t seen) {
    std::lock_guard lock(mutex);
    return active.load() && generation == gen && changes.load() == seen;
}

void ClipWatcher::Shared::cycle(std::uint64_t gen, const std::shared_ptr<LoopState>& state) {
    {
        std::lock_guard lock(mutex);
        if (generation != gen) return;  // an older loop: a newer one has taken over
        if (!active.load()) {
            phase = Phase::idle;
            loop.reset();
            return;
        }
        phase = Phase::running;
        again = false;
    }
    look(gen, *state);

    std::lock_guard lock(mutex);
    if (generation != gen) return;
    if (!active.load()) {
        phase = Phase::idle;
        loop.reset();
        return;
    }
    if (again) {
        phase = Phase::scheduled;
        schedule(std::chrono::milliseconds(0), gen, state);
    } else if (announced) {
        phase = Phase::idle;  // the next change wakes it
    } else {
        phase = Phase::scheduled;
        schedule(kPollInterval, gen, state);
    }
}

void ClipWatcher::Shared::on_change() {
    changes.fetch_add(1);
    std::lock_guard lock(mutex);
    if (!active.load() || !loop) return;
    if (phase == Phase::running) {
        again = true;
    } else if (phase == Phase::idle) {
        phase = Phase::scheduled;
        schedule(std::chrono::milliseconds(0), generation, loop);
    }
}

// One cycle: the text first; the image only when there is no text. What was
// read while the clipboard changed again is dropped and read anew.
void ClipWatcher::Shared::look(std::uint64_t gen, LoopState& state) {
    const std::uint64_t seen = changes.load();
    auto stale = [&] {
        if (current(gen, seen)) return false;
        std::lock_guard lock(mutex);
        again = true;
        return true;
    };
    // Content marked as a secret is never shared; when that cannot be told, neither.
    auto concealed = [&] {
        const auto marked = deps.clipboard.read_concealed();
        return !marked.ok() || marked.value();
    };

    std::optional<std::string> text;
    for (int read = 1; read <= kTextReads; ++read) {
        auto got = deps.clipboard.read_text();
        if (got.ok() && got.value()) {
            text = std::move(*got.value());
            break;
        }
        if (read < kTextReads) deps.clock.sleep_for(kTextRetryPause);
    }

    if (text && !text->empty()) {
        const bool report = state.last_text != text && !deps.is_own_text(*text) && !concealed();
        if (stale()) return;
        if (report) deps.capture({{"kind", "text"}, {"text", *text}});
        state.last_text = std::move(text);
        state.has_image_fingerprint = false;
        return;
    }

    const auto read = deps.clipboard.read_image();
    if (!read.ok() || !read.value()) return;
    const RgbaImage& image = *read.value();
    const std::uint64_t f = image_fingerprint(image);
    const auto expected = png::rgba_bytes(image.width, image.height);
    const bool report = image.pixels.size() <= kMaxCaptureImageBytes &&
                        (!state.has_image_fingerprint || f != state.last_image_fingerprint) &&
                        image.width > 0 && image.height > 0 && expected &&
                        *expected == image.pixels.size() && !concealed();
    std::optional<nlohmann::json> capture;
    if (report) {
        if (const auto png_bytes = png::encode_rgba_within(image, kMaxSharedPngBytes)) {
            if (png_bytes.value())
                capture = {{"imageB64", base64::encode(*png_bytes.value())}, {"kind", "image"}};
            else
                capture = {{"kind", "image"}, {"tooLarge", true}};
        }
    }
    if (stale()) return;
    if (capture) deps.capture(*capture);
    state.has_image_fingerprint = true;
    state.last_image_fingerprint = f;
    state.last_text.reset();
}

ClipWatcher::ClipWatcher(Deps deps) : shared_(std::make_shared<Shared>(std::move(deps))) {}

ClipWatcher::~ClipWatcher() {
    if (active()) stop();
}

void ClipWatcher::start() {
    if (shared_->active.exchange(true)) return;
    std::weak_ptr<Shared> weak = shared_;
    const bool announced = shared_->deps.clipboard.on_change([weak] {
        if (const auto self = weak.lock()) self->on_change();
    });
    std::lock_guard lock(shared_->mutex);
    const std::uint64_t gen = ++shared_->generation;
    shared_->announced = announced;
    shared_->loop = std::make_shared<LoopState>();
    shared_->phase = Shared::Phase::scheduled;
    shared_->schedule(std::chrono::milliseconds(0), gen, shared_->loop);
}

void ClipWatcher::stop() {
    shared_->active.store(false);
    shared_->deps.clipboard.on_change({});
    std::lock_guard lock(shared_->mutex);
    // A loop waiting for a change would never see the flag: end it here.
    if (shared_->phase == Shared::Phase::idle) shared_->loop.reset();
}

bool ClipWatcher::active() const { return shared_->active.load(); }

}  // namespace zilt::clipboard

#include "clipboard/clip_watcher.hpp"

#include <gmock/gmock.h>

#include <deque>
#include <random>

#include "base/base64.hpp"
#include "base/png.hpp"
#include "support/fake/fake_devices.hpp"

using namespace zilt;
using namespace std::chrono_literals;
using clipboard::ClipWatcher;

namespace {

// Builds a w by h picture of four bytes per pixel with a repeatable pattern. Another seed changes
// every byte but not the size, which gives two different images that both shorten to "image:2x1".
RgbaImage image(std::uint32_t w, std::uint32_t h, std::uint8_t seed = 1) {
    RgbaImage img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
    for (std::size_t i = 0; i < img.pixels.size(); ++i)
        img.pixels[i] = static_cast<std::uint8_t>(i * 7 + seed);
    return img;
}

// The fake clipboard, but the mark can be made unreadable while the content still reads.
class UnsureClipboard : public fake::FakeClipboard {
  public:
    bool mark_unreadable = false;
    TextResult<bool> read_concealed() override {
        if (mark_unreadable) return TextResult<bool>::failure("the mark did not arrive in time");
        return FakeClipboard::read_concealed();
    }
};

// A watcher on the fake clipboard whose tasks wait in a queue until the test
// runs them, and whose captures are kept as short texts ("text:A", "image:2x1").
class WatcherTest : public ::testing::Test {
  protected:
    struct Task {
        std::chrono::milliseconds delay;
        std::function<void()> run;
    };

    UnsureClipboard clip;
    std::deque<Task> queue;
    std::vector<std::chrono::milliseconds> pauses;
    std::function<void()> on_pause;
    std::function<void()> on_own_check;
    std::vector<std::string> captures;
    std::vector<nlohmann::json> records;
    std::string own_text = "placed secret";

    ClipWatcher watcher{{clip,
                         [this](const nlohmann::json& r) {
                             // The full record is kept beside its short form, for tests that look
                             // into the PNG itself.
                             records.push_back(r);
                             captures.push_back(short_form(r));
                         },
                         [this](const std::string& t) {
                             // The hook is emptied before it is called, so it fires during one
                             // check only, even if what it does leads to further checks.
                             if (on_own_check) std::exchange(on_own_check, nullptr)();
                             return t == own_text;
                         },
                         [this](std::chrono::milliseconds d, std::function<void()> f) {
                             queue.push_back({d, std::move(f)});
                         },
                         [this](std::chrono::milliseconds d) {
                             // The pause is only noted, so retries cost the test no time.
                             pauses.push_back(d);
                             if (on_pause) std::exchange(on_pause, nullptr)();
                         }}};

    // Turns a record into a text that is easy to compare. An image is really decoded, so a capture
    // with broken base64 or a broken PNG shows up as a "bad" text instead of passing by its kind
    // alone.
    static std::string short_form(const nlohmann::json& r) {
        if (r.at("kind") == "text") return "text:" + r.at("text").get<std::string>();
        // The comparison is with the whole record: a too-large report that carried any other
        // field, such as image data, would count as bad.
        if (r.contains("tooLarge"))
            return r == nlohmann::json{{"kind", "image"}, {"tooLarge", true}} ? "image:too large"
                                                                              : "image:bad record";
        const auto png = base64::decode(r.at("imageB64").get<std::string>());
        if (!png) return "image:bad base64";
        const auto img = png::decode_rgba_strict(png.value(), {16384, 64u << 20});
        if (!img) return "image:bad png";
        return "image:" + std::to_string(img.value().width) + "x" +
               std::to_string(img.value().height);
    }

    // Runs queued tasks (and whatever they queue at once) until only timed ones remain.
    void settle() {
        // The bound turns a watcher that keeps queueing immediate work into a test failure instead
        // of an endless loop.
        for (int guard = 0; guard < 100; ++guard) {
            // Timed tasks are skipped wherever they stand in the queue; the immediate ones run in
            // the order they were queued.
            auto it = std::find_if(queue.begin(), queue.end(),
                                   [](const Task& t) { return t.delay == 0ms; });
            if (it == queue.end()) return;
            auto task = std::move(*it);
            // The task is moved out and erased before it runs, because running it may push to the
            // deque and so invalidate the iterator.
            queue.erase(it);
            task.run();
        }
        FAIL() << "the watcher never settles";
    }

    // Lets the next timed task's delay pass.
    void tick() {
        ASSERT_FALSE(queue.empty());
        // Takes the front task without looking at its delay; after a settle() only timed tasks are
        // left, so the front one is the timed task queued first.
        auto task = std::move(queue.front());
        queue.pop_front();
        task.run();
        settle();
    }
};

}  // namespace

TEST_F(WatcherTest, CaptureRulesCycleByCycle) {
    const auto big = image(2048, 1536);  // exactly 12 MiB of pixels
    const auto wide = image(2049, 1536);
    // Grain compresses badly: its PNG is far past what another device accepts.
    auto grain = image(2048, 1536);
    std::mt19937 rng(3);
    for (auto& b : grain.pixels) b = static_cast<std::uint8_t>(rng());
    auto wrong_length = image(4, 4);
    wrong_length.pixels.pop_back();
    const RgbaImage zero_width{0, 4, {}};
    const RgbaImage zero_height{4, 0, {}};
    using Step = std::function<void()>;
    auto text = [&](std::string t) -> Step { return [&, t] { clip.set_text(t); }; };
    auto img = [&](RgbaImage i) -> Step { return [&, i] { clip.set_image(i); }; };
    auto empty = [&]() -> Step { return [&] { clip.set_text(std::nullopt); }; };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> captures;
    };
    const Case cases[] = {
        {"text and image together: the text only",
         {[&] { clip.set_content("caption", image(3, 2), false); }},
         {"text:caption"}},
        {"A, image, A reports A twice",
         {text("A"), img(image(2, 1)), text("A")},
         {"text:A", "image:2x1", "text:A"}},
        {"same image around a text reports it twice",
         {img(image(2, 1)), text("B"), img(image(2, 1))},
         {"image:2x1", "text:B", "image:2x1"}},
        {"same text twice reports it once", {text("A"), text("A")}, {"text:A"}},
        {"emptying in between does not forget the text",
         {text("A"), empty(), text("A")},
         {"text:A"}},
        {"same image twice reports it once", {img(image(2, 1)), img(image(2, 1))}, {"image:2x1"}},
        {"a different image of the same size",
         {img(image(2, 1, 1)), img(image(2, 1, 9))},
         {"image:2x1", "image:2x1"}},
        {"the program's own text, also copied again by hand",
         {text("placed secret"), text("x"), text("placed secret")},
         {"text:x"}},
        {"empty text is no text", {text("")}, {}},
        {"12 MiB is reported", {img(big)}, {"image:2048x1536"}},
        {"an image whose PNG could never be shared is reported as too large, once",
         {img(grain), img(grain)},
         {"image:too large"}},
        {"one more column is not, also not later",
         {img(wide), img(wide), text("t"), img(wide)},
         {"text:t"}},
        {"pixels not matching the size", {img(wrong_length)}, {}},
        {"zero width or height", {img(zero_width), img(zero_height)}, {}},
        {"concealed text and image are never shared",
         {[&] { clip.set_text("pw", true); }, [&] { clip.set_image(image(2, 1), true); },
          text("pw")},
         {"text:pw"}},
        {"content whose mark cannot be read is not shared",
         {[&] { clip.mark_unreadable = true; }, text("pw"), img(image(2, 1)),
          [&] { clip.mark_unreadable = false; }, text("x")},
         {"text:x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clip.mark_unreadable = false;
        clip.set_text(std::nullopt);
        watcher.start();
        settle();
        captures.clear();
        for (const auto& step : c.steps) {
            step();
            settle();
        }
        EXPECT_EQ(captures, c.captures);
        watcher.stop();
        settle();
        EXPECT_TRUE(queue.empty());
    }
}

TEST_F(WatcherTest, ImageCaptureIsAPngOfTheSamePixels) {
    // The pattern gives varying alpha values, so an encoder that dropped or flattened alpha would
    // fail the comparison at the end.
    const auto img = image(5, 3);
    clip.set_image(img);
    watcher.start();
    settle();
    ASSERT_EQ(records.size(), 1u);
    const auto png = base64::decode(records[0].at("imageB64").get<std::string>());
    ASSERT_TRUE(png.ok());
    // Signature, then IHDR right away: no ancillary chunk before it.
    const std::string head(png.value().begin() + 12, png.value().begin() + 16);
    EXPECT_EQ(head, "IHDR");
    const auto decoded = png::decode_rgba_strict(png.value(), {});
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded.value(), img);
}

TEST_F(WatcherTest, WhatIsThereAtStartIsReportedAndAnUnchangedClipboardCostsNothing) {
    clip.set_text("already there");
    watcher.start();
    watcher.start();  // a second start changes nothing
    settle();
    EXPECT_EQ(captures, (std::vector<std::string>{"text:already there"}));
    EXPECT_TRUE(queue.empty());  // no timer: the next change wakes it
    const int reads = clip.reads();
    settle();
    EXPECT_EQ(clip.reads(), reads);

    clip.set_text("next");
    settle();
    EXPECT_EQ(captures.back(), "text:next");
}

TEST_F(WatcherTest, TextReadsAreRetriedFiveTimesBeforeTheImage) {
    clip.fail_reads("owner gone");
    watcher.start();
    settle();
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(5, 35ms));
    // The failing reads are counted too: one first try, five retries and one image read make 7.
    EXPECT_EQ(clip.reads(), 7);  // six text reads, then the image
    EXPECT_TRUE(captures.empty());
}

TEST_F(WatcherTest, WithoutChangeAnnouncementsItLooksEvery700Ms) {
    // Set before the start, so the watcher has to fall back to a timer from its first cycle on.
    clip.notifying(false);
    watcher.start();
    settle();
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue.front().delay, 700ms);
    clip.set_text("A");
    tick();
    EXPECT_EQ(captures, (std::vector<std::string>{"text:A"}));
    ASSERT_EQ(queue.size(), 1u);

    // Stopped and started again before the waiting cycle ran: one loop goes on.
    watcher.stop();
    watcher.start();
    settle();
    EXPECT_EQ(captures, (std::vector<std::string>{"text:A", "text:A"}));  // a new loop starts empty
    // The cycle queued before the stop is still in the queue. Three ticks give it time to run; if
    // it queued a successor, two tasks would remain instead of one.
    for (int i = 0; i < 3; ++i) tick();
    EXPECT_EQ(queue.size(), 1u);
    EXPECT_EQ(captures.size(), 2u);

    watcher.stop();
    // A stop does not take the waiting task out of the test's queue; the task has to notice the
    // stop when it runs and end the loop.
    tick();
    EXPECT_TRUE(queue.empty());
}

TEST_F(WatcherTest, AChangeWhileReadingDropsWhatWasReadAndLooksAgain) {
    watcher.start();
    // Lets the first look at the empty clipboard pass, so the hook below meets the cycle that
    // reads "pw".
    settle();
    // A password manager's concealed text is read; before its mark is looked
    // at, the person copies a plain text. The mark read then belongs to the
    // plain text, so what was read must not be reported on its strength.
    on_own_check = [&] { clip.set_text("plain"); };
    clip.set_text("pw", true);
    settle();
    // "pw" is missing and "plain" appears once: the interrupted cycle reported nothing, and the
    // look that followed found the new text.
    EXPECT_EQ(captures, (std::vector<std::string>{"text:plain"}));
}

TEST_F(WatcherTest, StoppedItReadsNothing) {
    watcher.start();
    settle();
    watcher.stop();
    // Counted after the stop, so even a single read caused by the later change would show.
    const int reads = clip.reads();
    clip.set_text("after stop");
    settle();
    EXPECT_EQ(clip.reads(), reads);
    EXPECT_TRUE(captures.empty());
    EXPECT_TRUE(queue.empty());
}

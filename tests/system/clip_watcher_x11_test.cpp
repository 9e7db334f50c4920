// The clipboard watcher and clip_place_image against a real X selection
// (Xvfb): what other programs (xclip) copy is captured, concealed content is
// not, and a placed image is what another program reads back.
#if __has_include(<gtk/gtk.h>)
#include <gtk/gtk.h>
#define ZILT_WITH_GTK 1
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include "testing/run_process.hpp"
#include "testing/skip_or_fail.hpp"

#ifdef ZILT_WITH_GTK
#include "app/core.hpp"
#include "base/base64.hpp"
#include "base/png.hpp"
#include "base/task_runtime.hpp"
#include "clipboard/clip_watcher.hpp"
#include "platform/clipboard/gtk/clipboard_gtk.hpp"
#include "platform/shell/gtk/gtk_main_thread.hpp"
#include "support/fake/fake_platform.hpp"
#include "support/x11_clipboard.hpp"

using namespace std::chrono_literals;
using namespace zilt;
using test::loop_until;
using test::while_looping;
using test::xclip_copies;
using test::xclip_out;

namespace {

// A photo-like pattern with varying alpha.
RgbaImage picture(std::uint32_t w, std::uint32_t h) {
    RgbaImage img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            auto* p = &img.pixels[(static_cast<std::size_t>(y) * w + x) * 4];
            p[0] = static_cast<std::uint8_t>(x * 5);
            p[1] = static_cast<std::uint8_t>(y * 9);
            p[2] = static_cast<std::uint8_t>((x * y) ^ 0x5a);
            p[3] = static_cast<std::uint8_t>(255 - ((x + y) % 64));
        }
    return img;
}

std::string as_text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

}  // namespace

class ClipWatcherX11 : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X display";
    }

    void TearDown() override {
        watcher.stop();
        (void)clipboard.write_text("", false);  // ends any xclip still serving
        loop_until([] { return false; }, 1s);
        tasks.shutdown();
    }

    std::vector<nlohmann::json> captures() {
        std::lock_guard lock(mutex);
        return seen;
    }

    // Waits (turning the main loop) for `n` captures in all.
    bool captured(std::size_t n) {
        return loop_until([&] { return captures().size() >= n; });
    }

    gtk::GtkMainThread main_thread;
    gtk::ClipboardGtk clipboard{main_thread};
    TaskRuntime tasks{2};
    std::mutex mutex;
    std::vector<nlohmann::json> seen;
    clipboard::ClipWatcher watcher{{clipboard,
                                    [this](const nlohmann::json& c) {
                                        std::lock_guard lock(mutex);
                                        seen.push_back(c);
                                    },
                                    [](const std::string&) { return false; }, tasks}};
};

TEST_F(ClipWatcherX11, X11AnnouncesEveryNewOwner) {
    std::atomic<int> changes{0};
    EXPECT_TRUE(clipboard.on_change([&] { ++changes; }));
    while_looping([] { xclip_copies("one", "UTF8_STRING"); });
    EXPECT_TRUE(loop_until([&] { return changes.load() >= 1; }));
    EXPECT_TRUE(clipboard.on_change({}));
}

TEST_F(ClipWatcherX11, TextAndPngImagesCopiedByOthersAreCaptured) {
    watcher.start();
    while_looping([] { xclip_copies("copied with xclip", "UTF8_STRING"); });
    ASSERT_TRUE(captured(1));
    EXPECT_EQ(captures()[0].dump(), R"({"kind":"text","text":"copied with xclip"})");

    const auto img = picture(67, 41);
    const auto png = png::encode_rgba(img);
    ASSERT_TRUE(png.ok());
    while_looping([&] { xclip_copies(as_text(png.value()), "image/png"); });
    ASSERT_TRUE(captured(2));
    const auto capture = captures()[1];
    ASSERT_EQ(capture.at("kind"), "image");
    const auto bytes = base64::decode(capture.at("imageB64").get<std::string>());
    ASSERT_TRUE(bytes.ok());
    const auto decoded = png::decode_rgba_strict(bytes.value(), {});
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded.value(), img);
}

// The marked text is owned by another process: GTK would answer this
// process's own selection without asking X, and so without the hint's trip
// through the X server that a password manager's copy takes.
TEST_F(ClipWatcherX11, TextMarkedForPasswordManagersIsNotCaptured) {
    watcher.start();
    auto owner = std::async(std::launch::async, [] {
        return test::run_process({ZILT_CLIP_OWNER_PATH, "from a password manager", "--concealed"});
    });
    // The watcher listens for new owners itself; another program's view
    // tells when the marked text is there.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (xclip_out("TARGETS").find(gtk::ClipboardGtk::kPasswordHintTarget) == std::string::npos)
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the owner never took the clipboard";
    // Long enough for the watcher's cycles (700 ms apart) to read the marked owner.
    loop_until([] { return false; }, 2s);
    // A plain text copied next is captured: the watcher was looking all along.
    while_looping([] { xclip_copies("plain", "UTF8_STRING"); });
    ASSERT_TRUE(captured(1));
    const auto served = while_looping([&] { return owner.get(); });
    ASSERT_EQ(served.status, 0) << served.err;
    ASSERT_EQ(captures().size(), 1u);
    EXPECT_EQ(captures()[0].at("text"), "plain");
    // The watcher asked the owner for the mark (and so was told "secret").
    int hint_asks = 0;
    ASSERT_EQ(std::sscanf(served.out.c_str(), "owned\nhint %d", &hint_asks), 1) << served.out;
    EXPECT_GE(hint_asks, 1);
}

TEST_F(ClipWatcherX11, APlacedImageIsReadBackPixelForPixel) {
    fake::FakePlatform fakes;
    platform::Platform real_clipboard{
        fakes.secrets,    fakes.window, fakes.tray,        fakes.hotkeys, clipboard,
        fakes.login_item, fakes.events, fakes.main_thread, fakes.tools,   fakes.front_app};
    Core core(real_clipboard, tasks);
    const auto img = picture(300, 200);
    std::optional<InvokeReply> reply;
    core.commands.invoke("clip_place_image",
                         {{"pngB64", base64::encode(png::encode_rgba(img).value())}},
                         [&](InvokeReply r) { reply = std::move(r); });
    ASSERT_TRUE(reply.has_value());
    ASSERT_EQ(reply->kind, InvokeReply::Kind::ok) << reply->value.dump();

    const auto out = xclip_out("image/png");
    const auto read = png::decode_any(std::vector<std::uint8_t>(out.begin(), out.end()), {});
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read.value(), img);
}

#else

TEST(ClipWatcherX11, NeedsTheGtkShell) { ZILT_SKIP_OR_FAIL("built without the GTK shell library"); }

#endif

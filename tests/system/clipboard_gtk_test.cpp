// The GTK clipboard and copy_secret against a real X selection (Xvfb), read
// back by another X client (xclip) as a clipboard manager would.
#if __has_include(<gtk/gtk.h>)
#include <gtk/gtk.h>
#define ZILT_WITH_GTK 1
#endif

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/run_process.hpp"
#include "testing/skip_or_fail.hpp"

#ifdef ZILT_WITH_GTK
#include "clipboard/secret_copy.hpp"
#include "platform/clipboard/gtk/clipboard_gtk.hpp"
#include "platform/shell/gtk/gtk_main_thread.hpp"
#include "support/manual_clock.hpp"
#include "support/x11_clipboard.hpp"
#include "testing/child_process.hpp"

using namespace std::chrono_literals;
using namespace zilt;
using test::while_looping;
using test::xclip_copies;
using test::xclip_out;

class GtkClipboardTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X display";
    }
    // Taking the clipboard back ends any xclip still serving it.
    void TearDown() override {
        (void)clipboard.write_text("", false);
        while_looping([] { std::this_thread::sleep_for(50ms); });
    }

    gtk::GtkMainThread main_thread;
    gtk::ClipboardGtk clipboard{main_thread};
};

TEST_F(GtkClipboardTest, AConcealedTextCarriesThePasswordManagerHint) {
    ASSERT_TRUE(clipboard.write_text("s3cret pässword", true).ok());
    EXPECT_EQ(xclip_out(), "s3cret pässword");
    const std::string targets = xclip_out("TARGETS");
    EXPECT_NE(targets.find("UTF8_STRING"), std::string::npos) << targets;
    EXPECT_NE(targets.find("x-kde-passwordManagerHint"), std::string::npos) << targets;
    EXPECT_EQ(xclip_out("x-kde-passwordManagerHint"), "secret");

    ASSERT_TRUE(clipboard.write_text("plain", false).ok());
    EXPECT_EQ(xclip_out(), "plain");
    EXPECT_EQ(xclip_out("TARGETS").find("x-kde-passwordManagerHint"), std::string::npos);
}

TEST_F(GtkClipboardTest, CallsFromOtherThreadsAreHandedToTheMainLoop) {
    const auto written = while_looping([&] { return clipboard.write_text("from a worker", true); });
    ASSERT_TRUE(written.ok()) << written.error();
    const auto read = while_looping([&] { return clipboard.read_text(); });
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read.value(), "from a worker");

    while_looping([] { xclip_copies("theirs"); });
    const auto theirs = while_looping([&] { return clipboard.read_text(); });
    ASSERT_TRUE(theirs.ok());
    EXPECT_EQ(theirs.value(), "theirs");
}

TEST_F(GtkClipboardTest, ImagesRoundTripAsRgba) {
    const platform::RgbaImage image{2, 1, {255, 0, 0, 255, 0, 0, 255, 128}};
    ASSERT_TRUE(clipboard.write_image(image).ok());
    EXPECT_NE(xclip_out("TARGETS").find("image/png"), std::string::npos);
    const auto read = while_looping([&] { return clipboard.read_image(); });
    ASSERT_TRUE(read.ok()) << read.error();
    ASSERT_TRUE(read.value().has_value());
    EXPECT_EQ(read.value()->width, 2u);
    EXPECT_EQ(read.value()->height, 1u);
    EXPECT_EQ(read.value()->pixels, image.pixels);

    EXPECT_FALSE(
        clipboard.write_image({2, 2, {1, 2, 3, 4}}).ok());  // fewer pixels than the size says
}

namespace {

// Follows each task it posts with a probe noting how deeply the main loop is
// nested when it runs: 1 on the loop itself, 2 inside a loop spun by a task.
class ProbingMainThread : public platform::MainThread {
  public:
    void post(std::function<void()> fn) override {
        inner_.post(std::move(fn));
        inner_.post([this] { deepest = std::max(deepest.load(), g_main_depth()); });
    }
    std::atomic<int> deepest{0};

  private:
    gtk::GtkMainThread inner_;
};

}  // namespace

TEST_F(GtkClipboardTest, ReadsWaitForGtksAnswerWithoutSpinningANestedMainLoop) {
    // Another program owns the clipboard: its answers take X round trips.
    while_looping([] { xclip_copies("theirs"); });
    ProbingMainThread probing;
    gtk::ClipboardGtk reader{probing};
    const auto concealed = while_looping([&] { return reader.read_concealed(); });
    const auto image = while_looping([&] { return reader.read_image(); });
    const auto text = while_looping([&] { return reader.read_text(); });
    ASSERT_TRUE(concealed.ok()) << concealed.error();
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_FALSE(concealed.value());
    // xclip answers every target with its text: that is no image either way.
    EXPECT_TRUE(!image.ok() || !image.value().has_value());
    EXPECT_EQ(text.value(), "theirs");
    EXPECT_EQ(probing.deepest, 1) << "another task ran inside a read";

    // On the main thread a read could only wait by spinning the loop: refused.
    const auto on_main = reader.read_text();
    ASSERT_FALSE(on_main.ok());
    EXPECT_EQ(on_main.error(), "clipboard reads are not made on the main thread");
}

TEST_F(GtkClipboardTest, ACopiedSecretIsClearedAfterItsDelayUnlessReplaced) {
    // The delays are not waited for: each clear runs when the test says its
    // delay has passed, off the main thread as the timer thread runs it.
    test::ManualClock clock;
    clipboard::SecretCopy copier(clipboard, clock);
    // As the copy command does: place, then the clear after one second.
    const auto copy = [&](const std::string& value) {
        const auto placed = copier.place(value);
        if (placed.ok()) copier.clear_after(placed.value(), 1);
        return placed.ok();
    };

    ASSERT_TRUE(copy("hunter2"));
    EXPECT_EQ(xclip_out(), "hunter2");
    EXPECT_NE(xclip_out("TARGETS").find("x-kde-passwordManagerHint"), std::string::npos);
    ASSERT_EQ(clock.waiting().size(), 1u);
    EXPECT_EQ(clock.waiting()[0].delay, 1s);
    while_looping(clock.waiting()[0].run);
    EXPECT_EQ(xclip_out(), "");

    ASSERT_TRUE(copy("hunter3"));
    while_looping([] { xclip_copies("the person's own text"); });
    ASSERT_EQ(clock.waiting().size(), 2u);
    while_looping(clock.waiting()[1].run);  // the delay passes
    EXPECT_EQ(xclip_out(), "the person's own text");
}

namespace {

// CopyQ (Debian's clipboard manager) in a config folder of its own, set up the
// way that shows whether a cleared secret can come back: it keeps no history
// of concealed copies (built into later releases; Debian 12's 6.4 needs the
// automatic command below), and it puts back the last text it saw whenever
// the clipboard is left without data, as managers can be set to do. It counts the changes it has
// handled, so a test can wait for one.
class CopyqManager {
  public:
    explicit CopyqManager(const std::string& config)
        : env_{"COPYQ_SETTINGS_PATH=" + config, "QT_QPA_PLATFORM=xcb"},
          session_("zilt" + std::to_string(getpid())) {
        std::filesystem::create_directories(config);
        start();
        static const char* const kPutBack = R"js(
            var handle = onClipboardChanged;
            onClipboardChanged = function() {
                if (isClipboard()) {
                    if (hasData()) settings('lastText', str(data(mimeText)));
                    else copy(settings('lastText') || '');
                    settings('handled', Number(settings('handled') || 0) + 1);
                }
                handle();
            })js";
        cli({"eval", "--",
             "setCommands([{name: 'Put back an emptied clipboard', isScript: true, cmd: "
             "arguments[1]}, {name: 'Keep no secret', automatic: true, remove: true, input: "
             "'x-kde-passwordManagerHint', cmd: 'copyq: ignore()'}])",
             kPutBack});
        // Script commands are read when the server starts.
        stop();
        start();
    }
    ~CopyqManager() { stop(); }

    // What the manager answers, without the end of line some commands add.
    std::string cli(std::vector<std::string> args) const {
        args.insert(args.begin(), {"copyq", "--session=" + session_});
        return test::while_looping([&] { return test::run_process(args, env_).out; });
    }
    std::string current_item() const { return cli({"read", "0"}); }
    int handled() const {
        return std::atoi(cli({"eval", "print(settings('handled') || 0)"}).c_str());
    }

  private:
    void start() {
        server_.emplace(std::vector<std::string>{"/usr/bin/env", env_[0], env_[1], "copyq",
                                                 "--session=" + session_});
        ASSERT_TRUE(test::loop_until([&] {
            return cli({"eval", "print('up')"}) == "up";
        })) << "CopyQ did not start";
    }
    void stop() {
        if (!server_) return;
        (void)cli({"exit"});
        server_->stop();
        server_.reset();
    }

    std::vector<std::string> env_;
    std::string session_;
    std::optional<test::ChildProcess> server_;
};

}  // namespace

TEST_F(GtkClipboardTest, AClearedSecretDoesNotComeBackFromAClipboardManager) {
    if (test::run_process({"sh", "-c", "command -v copyq"}).status != 0)
        ZILT_SKIP_OR_FAIL("copyq is not installed (scripts/setup.sh installs it)");
    CopyqManager manager(testing::TempDir() + "/copyq-" + std::to_string(getpid()));

    // The manager watches the clipboard a moment after it answers, and takes
    // the text it finds then as already seen: copy new texts until it keeps one.
    int tries = 0;
    ASSERT_TRUE(test::loop_until([&] {
        const std::string earlier = "the person's text " + std::to_string(++tries);
        while_looping([&] { xclip_copies(earlier); });
        // It takes a while to keep a text: a new one only when this one was missed.
        return test::loop_until([&] { return manager.current_item() == earlier; },
                                std::chrono::seconds(2));
    })) << "the manager does not watch the clipboard; monitoring: "
        << manager.cli({"eval", "print(monitoring())"})
        << ", it reads: " << manager.cli({"clipboard"})
        << ", its first item: " << manager.current_item();

    test::ManualClock clock;
    clipboard::SecretCopy copier(clipboard, clock);
    const std::string password = "hunter2-from-the-phone";
    const auto placed = copier.place(password);
    ASSERT_TRUE(placed.ok());
    copier.clear_after(placed.value(), 1);
    ASSERT_TRUE(test::loop_until([&] {
        return manager.cli({"eval", "print(settings('lastText'))"}) == password;
    })) << "the manager did not see the copy";
    EXPECT_NE(manager.current_item(), password) << "the manager keeps concealed copies";

    const int before = manager.handled();
    const auto waiting = clock.waiting();
    ASSERT_EQ(waiting.size(), 1u);
    while_looping(waiting[0].run);
    ASSERT_TRUE(test::loop_until([&] { return manager.handled() > before; }))
        << "the manager did not see the clear";
    EXPECT_EQ(xclip_out(), "");
    EXPECT_EQ(manager.cli({"clipboard"}), "");
    EXPECT_NE(manager.current_item(), password);
}

#else

TEST(GtkClipboardTest, NeedsTheGtkShell) {
    ZILT_SKIP_OR_FAIL("built without the GTK shell library");
}

#endif

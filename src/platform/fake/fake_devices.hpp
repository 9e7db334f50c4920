#pragma once
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/clipboard/clipboard.hpp"
#include "platform/front_app/front_app.hpp"
#include "platform/tools/tool_runner.hpp"

namespace zilt::fake {

class FakeClipboard : public platform::Clipboard {
  public:
    TextResult<std::optional<std::string>> read_text() override;
    TextStatus write_text(const std::string& text, bool concealed) override;
    TextResult<std::optional<platform::RgbaImage>> read_image() override;
    TextStatus write_image(const platform::RgbaImage& image) override;
    TextStatus clear() override;
    TextResult<bool> read_concealed() override;
    // Like an X11 clipboard with owner-change events: every change, also a
    // test's, calls the listener; unless `notifying(false)` makes it a
    // clipboard that cannot tell.
    bool on_change(std::function<void()> changed) override;

    // Test access; all guarded because clearing runs on worker threads.
    void set_text(std::optional<std::string> t, bool concealed = false);
    void set_image(std::optional<platform::RgbaImage> image, bool concealed = false);
    // Text and image at once, as a copied web image with its caption.
    void set_content(std::optional<std::string> t, std::optional<platform::RgbaImage> image,
                     bool concealed);
    std::optional<std::string> text() const;
    std::optional<platform::RgbaImage> image() const;
    bool concealed() const;
    int clears() const;
    // Text and image reads so far.
    int reads() const;
    void fail_reads(std::optional<std::string> error);
    void fail_writes(std::optional<std::string> error);
    void notifying(bool on);

  private:
    void changed();

    mutable std::mutex mutex_;
    std::optional<std::string> text_;
    std::optional<platform::RgbaImage> image_;
    bool concealed_ = false;
    int clears_ = 0;
    int reads_ = 0;
    std::optional<std::string> read_error_;
    std::optional<std::string> write_error_;
    bool notifying_ = true;
    std::shared_ptr<std::function<void()>> listener_;
};

// Answers tool runs from a script keyed by the whole command line (path, then
// arguments); anything else answers nothing, like a program that fails.
class FakeToolRunner : public platform::ToolRunner {
  public:
    struct Run {
        std::vector<std::string> argv;
        std::chrono::milliseconds limit;
    };
    std::optional<std::string> run(const std::string& path, const std::vector<std::string>& args,
                                   std::chrono::milliseconds limit) override;
    void answer(std::vector<std::string> argv, std::optional<std::string> output);
    std::vector<Run> runs() const;

  private:
    mutable std::mutex mutex_;
    std::map<std::vector<std::string>, std::optional<std::string>> script_;
    std::vector<Run> runs_;
};

// Front application with a scripted identity and description.
class FakeFrontApp : public platform::FrontApp {
  public:
    std::optional<std::string> pin() override { return pinned; }
    platform::FrontContext describe(const std::optional<std::string>& p) override {
        described_with = p;
        return context;
    }
    void set_page_addresses(bool on) override { page_address_calls.push_back(on); }
    std::vector<bool> page_address_calls;
    std::optional<std::string> pinned;
    platform::FrontContext context;
    std::optional<std::optional<std::string>> described_with;
};

}  // namespace zilt::fake

#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard/clipboard.hpp"
#include "platform/front_app/front_app.hpp"
#include "platform/tools/tool_runner.hpp"

namespace zilt::headless {

// A clipboard in memory. Like an X11 clipboard with owner-change events:
// every change, also one set by its owner, calls the listener.
class HeadlessClipboard : public platform::Clipboard {
  public:
    TextResult<std::optional<std::string>> read_text() override;
    TextStatus write_text(const std::string& text, bool concealed) override;
    TextResult<std::optional<platform::RgbaImage>> read_image() override;
    TextStatus write_image(const platform::RgbaImage& image) override;
    TextStatus clear() override;
    TextResult<bool> read_concealed() override;
    bool on_change(std::function<void()> changed) override;

    // What another program would copy or find; guarded, as clearing runs on worker threads.
    void set_text(std::optional<std::string> t, bool concealed = false);
    void set_image(std::optional<platform::RgbaImage> image, bool concealed = false);
    // Text and image at once, as a copied web image with its caption.
    void set_content(std::optional<std::string> t, std::optional<platform::RgbaImage> image,
                     bool concealed);
    std::optional<std::string> text() const;
    std::optional<platform::RgbaImage> image() const;
    bool concealed() const;

  private:
    void changed();

    mutable std::mutex mutex_;
    std::optional<std::string> text_;
    std::optional<platform::RgbaImage> image_;
    bool concealed_ = false;
    std::shared_ptr<std::function<void()>> listener_;
};

// A machine without the tools: every run answers nothing, like a program that fails.
class HeadlessToolRunner : public platform::ToolRunner {
  public:
    std::optional<std::string> run(const std::string& path, const std::vector<std::string>& args,
                                   std::chrono::milliseconds limit) override;
};

// The front application its owner names; none unless told.
class HeadlessFrontApp : public platform::FrontApp {
  public:
    std::optional<std::string> pin() override { return pinned; }
    platform::FrontContext describe(const std::optional<std::string>& p) override {
        return context;
    }
    void set_page_addresses(bool on) override {}

    std::optional<std::string> pinned;
    platform::FrontContext context;
};

}  // namespace zilt::headless

#pragma once
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/headless/headless_devices.hpp"

namespace zilt::fake {

// The in-memory clipboard, counting reads and clears; reads and writes can
// be told to fail, and `notifying(false)` makes it a clipboard that cannot
// tell of changes.
class FakeClipboard : public headless::HeadlessClipboard {
  public:
    TextResult<std::optional<std::string>> read_text() override;
    TextStatus write_text(const std::string& text, bool concealed) override;
    TextResult<std::optional<platform::RgbaImage>> read_image() override;
    TextStatus write_image(const platform::RgbaImage& image) override;
    TextStatus clear() override;
    TextResult<bool> read_concealed() override;
    bool on_change(std::function<void()> changed) override;

    int clears() const;
    // Text and image reads so far.
    int reads() const;
    void fail_reads(std::optional<std::string> error);
    void fail_writes(std::optional<std::string> error);
    void notifying(bool on);

  private:
    std::optional<std::string> read_error();
    std::optional<std::string> write_error() const;

    mutable std::mutex mutex_;
    int clears_ = 0;
    int reads_ = 0;
    std::optional<std::string> read_error_;
    std::optional<std::string> write_error_;
    bool notifying_ = true;
};

// Answers tool runs from a script keyed by the whole command line (path, then
// arguments); anything else answers nothing, like a program that fails.
class FakeToolRunner : public headless::HeadlessToolRunner {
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

// Front application with a scripted identity and description, recording how it was asked.
class FakeFrontApp : public headless::HeadlessFrontApp {
  public:
    platform::FrontContext describe(const std::optional<std::string>& p) override {
        described_with = p;
        return HeadlessFrontApp::describe(p);
    }
    void set_page_addresses(bool on) override { page_address_calls.push_back(on); }
    std::vector<bool> page_address_calls;
    std::optional<std::optional<std::string>> described_with;
};

}  // namespace zilt::fake

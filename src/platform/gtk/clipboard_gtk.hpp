#pragma once
#include <functional>
#include <memory>
#include <thread>

#include "platform/clipboard.hpp"
#include "platform/main_thread.hpp"

namespace zilt::gtk {

// The CLIPBOARD selection through GTK. GTK is used on the main thread only:
// a write made there runs at once, a call from any other thread is posted to
// it and waited for. Reads are made from other threads only: answering one
// takes the main loop's turns. Construct it on the main thread.
class ClipboardGtk : public platform::Clipboard {
  public:
    // The mime-like target that asks clipboard managers to keep no history.
    static constexpr const char* kPasswordHintTarget = "x-kde-passwordManagerHint";

    explicit ClipboardGtk(platform::MainThread& main_thread);
    ~ClipboardGtk() override;

    TextResult<std::optional<std::string>> read_text() override;
    TextStatus write_text(const std::string& text, bool concealed) override;
    TextResult<std::optional<platform::RgbaImage>> read_image() override;
    TextStatus write_image(const platform::RgbaImage& image) override;
    TextStatus clear() override;
    TextResult<bool> read_concealed() override;
    bool on_change(std::function<void()> changed) override;

  private:
    template <typename R, typename F>
    R on_main(F&& work);
    template <typename R>
    R request(std::function<void(std::function<void(R)>)> start);

    platform::MainThread& main_thread_;
    std::thread::id main_id_;
    struct ChangeHook;
    std::unique_ptr<ChangeHook> change_hook_;
};

}  // namespace zilt::gtk

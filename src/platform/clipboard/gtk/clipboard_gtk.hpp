#pragma once
#include <functional>
#include <memory>
#include <thread>

#include "platform/clipboard/clipboard.hpp"
#include "platform/shell/main_thread.hpp"

namespace zilt::gtk {

// The CLIPBOARD selection through GTK. GTK is used on the main thread only:
// a write made there runs at once, a call from any other thread is posted to
// it and waited for. Reads are made from other threads only: answering one
// takes the main loop's turns. Construct it on the main thread.
//
// On X11, XWayland included, the program owns and reads the selection whatever
// has the focus, so the timed clear always runs. Where GDK draws on Wayland
// (no XWayland), the compositor lets a client set or read the clipboard only
// while one of its surfaces has the keyboard: a write from the focused popup
// works, but a clear after the delay, with another window in front, neither
// reads nor replaces the clipboard and the text stays until something else is
// copied. Under XWayland the compositor passes on only MIME-typed targets, so
// Wayland clipboard managers do not see kPasswordHintTarget.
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

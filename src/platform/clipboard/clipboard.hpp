#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "base/rgba_image.hpp"

namespace zilt::platform {

using RgbaImage = zilt::RgbaImage;

class Clipboard {
  public:
    // Readers decode no image with more pixel bytes than this (12 MiB, what
    // clipboard sync shares at most); a larger one comes back with its size
    // and no pixels, so it can be recognised without being held in memory.
    static constexpr std::size_t kMaxImageBytes = 12u * 1024 * 1024;

    virtual ~Clipboard() = default;
    // Nothing when the clipboard holds no text; an error when it cannot be read.
    virtual TextResult<std::optional<std::string>> read_text() = 0;
    // `concealed` marks the text as a secret that clipboard managers should not keep.
    virtual TextStatus write_text(const std::string& text, bool concealed) = 0;
    virtual TextResult<std::optional<RgbaImage>> read_image() = 0;
    virtual TextStatus write_image(const RgbaImage& image) = 0;
    // Empties the clipboard so that no clipboard manager puts back what it
    // held before (the secret being cleared, maybe).
    virtual TextStatus clear() = 0;

    // Whether what the clipboard holds now is marked as a secret that
    // clipboard managers should not keep (password managers mark what they copy).
    virtual TextResult<bool> read_concealed() = 0;

    // Calls `changed` (on any thread) each time the clipboard gets new
    // content or a new owner, this program's own writes included; an empty
    // function stops the calls. Returns false where the platform cannot
    // tell, so the caller has to look for itself.
    virtual bool on_change(std::function<void()> changed) = 0;
};

}  // namespace zilt::platform

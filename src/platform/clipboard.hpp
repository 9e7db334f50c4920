#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace zilt::platform {

// 8-bit RGBA pixels, rows top to bottom, no padding.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Nothing when the clipboard holds no text; an error when it cannot be read.
    virtual TextResult<std::optional<std::string>> read_text() = 0;
    // `concealed` marks the text as a secret that clipboard managers should not keep.
    virtual TextStatus write_text(const std::string& text, bool concealed) = 0;
    virtual TextResult<std::optional<RgbaImage>> read_image() = 0;
    virtual TextStatus write_image(const RgbaImage& image) = 0;
    virtual TextStatus clear() = 0;
};

}  // namespace zilt::platform

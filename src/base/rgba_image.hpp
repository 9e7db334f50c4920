#pragma once
#include <cstdint>
#include <vector>

namespace zilt {

// 8-bit RGBA pixels, rows top to bottom, no padding.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;

    friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

}  // namespace zilt

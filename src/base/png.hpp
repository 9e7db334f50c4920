#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "base/rgba_image.hpp"

namespace zilt::png {

// What a decoder may allocate, checked against the header before any pixel
// buffer exists, so a small crafted file cannot ask for gigabytes.
struct Limits {
    std::uint32_t max_side = 16384;
    std::size_t max_bytes = 12u * 1024 * 1024;
};

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// A PNG of 8-bit RGBA pixels with nothing but IHDR, IDAT and IEND, made for
// speed (zlib level 1, Sub filter).
TextResult<std::vector<std::uint8_t>> encode_rgba(const RgbaImage& image);

// The same, but it gives up as soon as the PNG grows past `max_bytes` and then
// gives nothing: a photo that could never be sent costs a fraction of its
// full encoding.
TextResult<std::optional<std::vector<std::uint8_t>>> encode_rgba_within(const RgbaImage& image,
                                                                        std::size_t max_bytes);

// Only a PNG that already is 8-bit RGBA, taken as it stands (no palette
// expansion, no depth conversion); anything else is an error.
TextResult<RgbaImage> decode_rgba_strict(std::span<const std::uint8_t> png, const Limits& limits);

// Any valid PNG, converted to 8-bit RGBA (palette, grey, transparency chunks
// and 16-bit samples included).
TextResult<RgbaImage> decode_any(std::span<const std::uint8_t> png, const Limits& limits);

// The dimensions from the header alone.
TextResult<Size> read_size(std::span<const std::uint8_t> png);

// Bytes of 8-bit RGBA pixels for a size, or nothing when that overflows.
std::optional<std::size_t> rgba_bytes(std::uint32_t width, std::uint32_t height);

}  // namespace zilt::png

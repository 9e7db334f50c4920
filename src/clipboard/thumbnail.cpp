/*
 * Shrinks an RGBA image in integer arithmetic: the tighter side ratio fixes the output size, then
 * each output pixel averages its own block of source pixels.
 */
#include "clipboard/thumbnail.hpp"

#include <algorithm>
#include <array>

namespace zilt::clipboard {
namespace {

// The output side for a scale num/den, at least 1.
std::uint32_t scaled(std::uint32_t side, std::uint64_t num, std::uint64_t den) {
    // A 10000×10 image cut to 720 wide would get height 10 * 720 / 10000 = 0, hence the floor of
    // 1.
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(1, side * num / den));
}

}  // namespace

RgbaImage shrink_to_fit(const RgbaImage& image, std::uint32_t max_w, std::uint32_t max_h) {
    const std::uint32_t w = image.width, h = image.height;
    // Returning empty images here also keeps zero out of the divisions below.
    if (w == 0 || h == 0 || (w <= max_w && h <= max_h)) return image;
    // The tighter of the two ratios, kept exact as a fraction.
    std::uint32_t out_w = 0, out_h = 0;
    // Compares max_w / w with max_h / h by cross-multiplying. For 1440×1000 within 720×160, 720000
    // > 230400, so the height decides: 160 high, 1440 * 160 / 1000 = 230 wide.
    if (static_cast<std::uint64_t>(max_w) * h <= static_cast<std::uint64_t>(max_h) * w) {
        out_w = max_w;
        out_h = std::min(max_h, scaled(h, max_w, w));
    } else {
        out_h = max_h;
        out_w = std::min(max_w, scaled(w, max_h, h));
    }

    RgbaImage out{out_w, out_h, std::vector<std::uint8_t>(std::size_t{out_w} * out_h * 4)};
    for (std::uint32_t oy = 0; oy < out_h; ++oy) {
        const std::uint64_t y0 = std::uint64_t{oy} * h / out_h;
        // Each block ends where the next begins: 5 rows into 2 gives rows 0-1 and 2-4.
        const std::uint64_t y1 = std::max(y0 + 1, std::uint64_t{oy + 1} * h / out_h);
        for (std::uint32_t ox = 0; ox < out_w; ++ox) {
            const std::uint64_t x0 = std::uint64_t{ox} * w / out_w;
            const std::uint64_t x1 = std::max(x0 + 1, std::uint64_t{ox + 1} * w / out_w);
            std::array<std::uint64_t, 3> colour{};
            std::uint64_t alpha = 0;
            for (std::uint64_t y = y0; y < y1; ++y) {
                // Relies on `pixels` holding width * height * 4 bytes.
                const std::uint8_t* p = &image.pixels[(y * w + x0) * 4];
                for (std::uint64_t x = x0; x < x1; ++x, p += 4) {
                    for (int c = 0; c < 3; ++c) colour[c] += std::uint64_t{p[c]} * p[3];
                    alpha += p[3];
                }
            }
            const std::uint64_t count = (y1 - y0) * (x1 - x0);
            std::uint8_t* q = &out.pixels[(std::size_t{oy} * out_w + ox) * 4];
            // Adding half the divisor rounds to nearest. An opaque 200 beside a transparent pixel
            // stays (51000 + 127) / 255 = 200, with alpha (255 + 1) / 2 = 128. A fully transparent
            // block becomes 0 instead of dividing by zero.
            for (int c = 0; c < 3; ++c)
                q[c] = alpha ? static_cast<std::uint8_t>((colour[c] + alpha / 2) / alpha) : 0;
            q[3] = static_cast<std::uint8_t>((alpha + count / 2) / count);
        }
    }
    return out;
}

}  // namespace zilt::clipboard

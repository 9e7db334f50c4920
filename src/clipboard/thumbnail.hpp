#pragma once
#include <cstdint>

#include "base/rgba_image.hpp"

namespace zilt::clipboard {

// The largest thumbnail a tile draws: the popup's content width and the
// tile's image height, twice over for high-density screens.
constexpr std::uint32_t kThumbnailWidth = 720;
constexpr std::uint32_t kThumbnailHeight = 160;

// The image shrunk to fit within `max_w` × `max_h`, keeping its proportions
// (never enlarged, never below one pixel a side). Each output pixel averages
// the source pixels it covers, weighted by their alpha, so transparent
// pixels lend no colour to their neighbours.
RgbaImage shrink_to_fit(const RgbaImage& image, std::uint32_t max_w, std::uint32_t max_h);

}  // namespace zilt::clipboard

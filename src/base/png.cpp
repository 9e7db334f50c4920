#include "base/png.hpp"

#include <spng.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>

namespace zilt::png {
namespace {

struct CtxFree {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Ctx = std::unique_ptr<spng_ctx, CtxFree>;

// Caps on any one chunk and on what the decoder keeps of ancillary chunks
// (text, ICC profiles); the library wants the first no larger than the
// second. 16 MiB still admits an image within the pixel limits stored
// uncompressed in a single IDAT chunk.
constexpr std::size_t kMaxChunkBytes = 16u * 1024 * 1024;
constexpr std::size_t kMaxChunkCache = 16u * 1024 * 1024;

std::string why(int error) { return spng_strerror(error); }

TextResult<Ctx> decoder(std::span<const std::uint8_t> png, std::uint32_t max_side) {
    Ctx ctx(spng_ctx_new(0));
    if (!ctx) return TextResult<Ctx>::failure("out of memory");
    int e = spng_set_image_limits(ctx.get(), max_side, max_side);
    if (!e) e = spng_set_chunk_limits(ctx.get(), kMaxChunkBytes, kMaxChunkCache);
    if (!e) e = spng_set_png_buffer(ctx.get(), png.data(), png.size());
    if (e) return TextResult<Ctx>::failure(why(e));
    return ctx;
}

TextResult<spng_ihdr> header(spng_ctx* ctx) {
    spng_ihdr ihdr{};
    if (const int e = spng_get_ihdr(ctx, &ihdr)) return TextResult<spng_ihdr>::failure(why(e));
    return ihdr;
}

TextResult<RgbaImage> decode(std::span<const std::uint8_t> png, const Limits& limits, bool strict) {
    auto ctx = decoder(png, limits.max_side);
    if (!ctx) return TextResult<RgbaImage>::failure(ctx.error());
    const auto ihdr = header(ctx.value().get());
    if (!ihdr) return TextResult<RgbaImage>::failure(ihdr.error());
    const auto& h = ihdr.value();
    if (strict && (h.color_type != SPNG_COLOR_TYPE_TRUECOLOR_ALPHA || h.bit_depth != 8))
        return TextResult<RgbaImage>::failure("not 8-bit RGBA");
    const auto bytes = rgba_bytes(h.width, h.height);
    if (!bytes || *bytes > limits.max_bytes)
        return TextResult<RgbaImage>::failure("image too large");

    // The strict form takes the samples as stored; for 8-bit RGBA that is RGBA8.
    const int format = strict ? SPNG_FMT_PNG : SPNG_FMT_RGBA8;
    const int flags = strict ? 0 : SPNG_DECODE_TRNS;
    std::size_t out_size = 0;
    if (const int e = spng_decoded_image_size(ctx.value().get(), format, &out_size))
        return TextResult<RgbaImage>::failure(why(e));
    if (out_size != *bytes) return TextResult<RgbaImage>::failure("unexpected decoded size");

    RgbaImage image{h.width, h.height, std::vector<std::uint8_t>(out_size)};
    if (const int e =
            spng_decode_image(ctx.value().get(), image.pixels.data(), out_size, format, flags))
        return TextResult<RgbaImage>::failure(why(e));
    return image;
}

}  // namespace

std::optional<std::size_t> rgba_bytes(std::uint32_t width, std::uint32_t height) {
    const auto w = static_cast<std::uint64_t>(width);
    const auto h = static_cast<std::uint64_t>(height);
    if (w != 0 && h > std::numeric_limits<std::uint64_t>::max() / 4 / w) return std::nullopt;
    const std::uint64_t n = w * h * 4;
    if (n > std::numeric_limits<std::size_t>::max()) return std::nullopt;
    return static_cast<std::size_t>(n);
}

TextResult<std::optional<std::vector<std::uint8_t>>> encode_rgba_within(const RgbaImage& image,
                                                                        std::size_t max_bytes) {
    using Out = TextResult<std::optional<std::vector<std::uint8_t>>>;
    const auto bytes = rgba_bytes(image.width, image.height);
    if (image.width == 0 || image.height == 0 || !bytes || *bytes != image.pixels.size())
        return Out::failure("image size does not match its pixels");
    Ctx ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx) return Out::failure("out of memory");

    // The encoder hands over each piece as it is made; refusing one stops it.
    struct Sink {
        std::vector<std::uint8_t> png;
        std::size_t max_bytes;
        bool over = false;
    } sink{{}, max_bytes};
    const auto write = [](spng_ctx*, void* user, void* data, std::size_t n) -> int {
        auto& s = *static_cast<Sink*>(user);
        if (n > s.max_bytes - s.png.size()) {
            s.over = true;
            return SPNG_IO_ERROR;
        }
        const auto* first = static_cast<const std::uint8_t*>(data);
        s.png.insert(s.png.end(), first, first + n);
        return 0;
    };

    spng_ihdr ihdr{};
    ihdr.width = image.width;
    ihdr.height = image.height;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    // zlib level 1 with the Sub filter on every row: a 12 MiB photo encodes
    // about 20 times faster than at the defaults for a fifth more bytes
    // (bench/BENCHMARKS.md); the image is encoded while the person waits.
    int e = spng_set_png_stream(ctx.get(), write, &sink);
    if (!e) e = spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 1);
    if (!e) e = spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_SUB);
    if (!e) e = spng_set_ihdr(ctx.get(), &ihdr);
    if (!e)
        e = spng_encode_image(ctx.get(), image.pixels.data(), image.pixels.size(), SPNG_FMT_PNG,
                              SPNG_ENCODE_FINALIZE);
    if (sink.over) return std::optional<std::vector<std::uint8_t>>{};
    if (e) return Out::failure(why(e));
    return std::optional{std::move(sink.png)};
}

TextResult<std::vector<std::uint8_t>> encode_rgba(const RgbaImage& image) {
    using Out = TextResult<std::vector<std::uint8_t>>;
    auto png = encode_rgba_within(image, std::numeric_limits<std::size_t>::max());
    if (!png) return Out::failure(png.error());
    return std::move(*png.value());
}

TextResult<RgbaImage> decode_rgba_strict(std::span<const std::uint8_t> png, const Limits& limits) {
    return decode(png, limits, true);
}

TextResult<RgbaImage> decode_any(std::span<const std::uint8_t> png, const Limits& limits) {
    return decode(png, limits, false);
}

TextResult<Size> read_size(std::span<const std::uint8_t> png) {
    auto ctx = decoder(png, std::numeric_limits<std::int32_t>::max());
    if (!ctx) return TextResult<Size>::failure(ctx.error());
    const auto ihdr = header(ctx.value().get());
    if (!ihdr) return TextResult<Size>::failure(ihdr.error());
    return Size{ihdr.value().width, ihdr.value().height};
}

}  // namespace zilt::png

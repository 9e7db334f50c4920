// 12 MiB of RGBA (2048 × 1536) → PNG → Base64, as the clipboard watcher does
// for a captured image: the watcher's encoder, whole and as it runs (giving up
// past the largest PNG the sync layer shares), beside libpng at zlib level 1
// and libspng with other zlib strategies, filters, memory level, window and
// level 0, run interleaved on the same images. A way that gave up shows the
// bytes it had written when it stopped (0 for the watcher's own).
//   build/png_capture_bench [ROUNDS]
#include <png.h>
#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "base/png.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint32_t kW = 2048, kH = 1536;

// Smooth light with grain, like a photograph: little repeats exactly.
zilt::RgbaImage photo() {
    zilt::RgbaImage img{kW, kH, Bytes(std::size_t{kW} * kH * 4)};
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> grain(-6, 6);
    for (std::uint32_t y = 0; y < kH; ++y)
        for (std::uint32_t x = 0; x < kW; ++x) {
            auto* p = &img.pixels[(std::size_t{y} * kW + x) * 4];
            const int r = 128 + static_cast<int>(90 * std::sin(x / 180.0) * std::cos(y / 140.0));
            const int g = 100 + static_cast<int>(60 * std::sin((x + y) / 250.0));
            const int b = 80 + static_cast<int>(70 * std::cos(x / 90.0 + y / 300.0));
            p[0] = static_cast<std::uint8_t>(std::clamp(r + grain(rng), 0, 255));
            p[1] = static_cast<std::uint8_t>(std::clamp(g + grain(rng), 0, 255));
            p[2] = static_cast<std::uint8_t>(std::clamp(b + grain(rng), 0, 255));
            p[3] = 255;
        }
    return img;
}

// Flat panels, bars and text-like runs, like a screenshot of an application.
zilt::RgbaImage screenshot() {
    zilt::RgbaImage img{kW, kH, Bytes(std::size_t{kW} * kH * 4)};
    for (std::uint32_t y = 0; y < kH; ++y)
        for (std::uint32_t x = 0; x < kW; ++x) {
            auto* p = &img.pixels[(std::size_t{y} * kW + x) * 4];
            std::uint8_t v = x < 300 ? 0x2b : y < 60 ? 0x3c : 0xf4;
            const bool glyph_row = y > 80 && (y % 22) < 12 && x > 340 && x < 1900;
            if (glyph_row && ((x * 7 + y * 3 + (x / 9) * 13) % 11) < 3) v = 0x22;
            p[0] = v;
            p[1] = v;
            p[2] = static_cast<std::uint8_t>(v == 0xf4 ? 0xf7 : v);
            p[3] = 255;
        }
    return img;
}

Bytes with_libpng(const zilt::RgbaImage& img, int level) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
            o->insert(o->end(), data, data + n);
        },
        nullptr);
    if (level >= 0) png_set_compression_level(png, level);
    png_set_IHDR(png, info, img.width, img.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < img.height; ++y)
        png_write_row(png, const_cast<png_bytep>(&img.pixels[std::size_t{y} * img.width * 4]));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

struct SpngSettings {
    int level = 1;
    int filters = SPNG_FILTER_CHOICE_SUB;
    int strategy = -1;  // zlib's Z_DEFAULT_STRATEGY unless set
    int mem_level = -1;
    int window_bits = -1;
    // Stop once the PNG grows past this many bytes (a stream writer that refuses more).
    std::size_t stop_after = SIZE_MAX;
};

// libspng with the given zlib and filter settings, to pick the watcher's.
Bytes with_spng(const zilt::RgbaImage& img, const SpngSettings& s) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    struct Sink {
        Bytes out;
        std::size_t cap;
    } sink{{}, s.stop_after};
    spng_set_png_stream(
        ctx,
        [](spng_ctx*, void* user, void* data, std::size_t n) -> int {
            auto* k = static_cast<Sink*>(user);
            if (k->out.size() + n > k->cap) return SPNG_IO_ERROR;
            const auto* b = static_cast<const std::uint8_t*>(data);
            k->out.insert(k->out.end(), b, b + n);
            return 0;
        },
        &sink);
    spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, s.level);
    spng_set_option(ctx, SPNG_FILTER_CHOICE, s.filters);
    if (s.strategy >= 0) spng_set_option(ctx, SPNG_IMG_COMPRESSION_STRATEGY, s.strategy);
    if (s.mem_level >= 0) spng_set_option(ctx, SPNG_IMG_MEM_LEVEL, s.mem_level);
    if (s.window_bits >= 0) spng_set_option(ctx, SPNG_IMG_WINDOW_BITS, s.window_bits);
    spng_ihdr ihdr{};
    ihdr.width = img.width;
    ihdr.height = img.height;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    spng_set_ihdr(ctx, &ihdr);
    const int e = spng_encode_image(ctx, img.pixels.data(), img.pixels.size(), SPNG_FMT_PNG,
                                    SPNG_ENCODE_FINALIZE);
    spng_ctx_free(ctx);
    // A stopped run still hands on what it wrote, so its size shows where it stopped.
    return e == 0 || s.stop_after != SIZE_MAX ? sink.out : Bytes{};
}

// Keeps the Base64 step from being optimised away.
volatile std::size_t written = 0;

struct Way {
    const char* name;
    std::function<Bytes(const zilt::RgbaImage&)> encode;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
    auto spng = [](SpngSettings s) {
        return [s](const zilt::RgbaImage& i) { return with_spng(i, s); };
    };
    const Way ways[] = {
        {"watcher, whole PNG",
         [](const zilt::RgbaImage& i) { return zilt::png::encode_rgba(i).value(); }},
        // As the watcher runs: it gives up past the largest PNG the sync layer shares.
        {"watcher, stop past 2359296 B",
         [](const zilt::RgbaImage& i) {
             return zilt::png::encode_rgba_within(i, 2359296).value().value_or(Bytes{});
         }},
        {"libpng zlib level 1", [](const zilt::RgbaImage& i) { return with_libpng(i, 1); }},
        {"spng 1 Sub", spng({})},
        {"spng 1 Up", spng({.filters = SPNG_FILTER_CHOICE_UP})},
        {"spng 1 None", spng({.filters = SPNG_FILTER_CHOICE_NONE})},
        {"spng 1 Sub Z_RLE", spng({.strategy = Z_RLE})},
        {"spng 1 Up Z_RLE", spng({.filters = SPNG_FILTER_CHOICE_UP, .strategy = Z_RLE})},
        {"spng 1 Sub Z_HUFFMAN_ONLY", spng({.strategy = Z_HUFFMAN_ONLY})},
        {"spng 1 Sub memLevel 9", spng({.mem_level = 9})},
        {"spng 1 Sub window 2^9", spng({.window_bits = 9})},
        {"spng 0 None (stored)", spng({.level = 0, .filters = SPNG_FILTER_CHOICE_NONE})},
        {"spng 1 Sub Z_RLE, stop > 2359296 B", spng({.strategy = Z_RLE, .stop_after = 2359296})},
    };
    const std::pair<const char*, zilt::RgbaImage> images[] = {{"photo-like", photo()},
                                                              {"screenshot-like", screenshot()}};
    std::printf("%d interleaved rounds, median ms (PNG → Base64 included), PNG bytes\n", rounds);
    for (const auto& [label, img] : images) {
        std::vector<std::vector<double>> ms(std::size(ways));
        std::vector<std::size_t> sizes(std::size(ways));
        for (int r = 0; r < rounds; ++r)
            // Each round starts at another way: the first of a round runs measurably slower.
            for (std::size_t k = 0; k < std::size(ways); ++k) {
                const std::size_t w = (k + static_cast<std::size_t>(r)) % std::size(ways);
                const auto t0 = std::chrono::steady_clock::now();
                const Bytes png = ways[w].encode(img);
                const std::string b64 = zilt::base64::encode(png);
                written = written + b64.size();
                const auto t1 = std::chrono::steady_clock::now();
                ms[w].push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
                sizes[w] = png.size();
            }
        const double base = median(ms[0]);
        for (std::size_t w = 0; w < std::size(ways); ++w)
            std::printf("%-16s %-30s %8.1f ms  %5.2fx  %9zu bytes\n", label, ways[w].name,
                        median(ms[w]), median(ms[w]) / base, sizes[w]);
    }
    return 0;
}

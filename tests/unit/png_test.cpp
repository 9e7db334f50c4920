/*
 * Exercises the PNG codec and the clipboard commands built on it. Small PNG files are generated or
 * damaged in memory, and one shared table of them runs through the strict decoder, the image
 * placing command and the thumbnail command, so the three must refuse the same inputs. Further
 * tests cover the converting decoder, the encoder with and without a size limit, and the shrinking
 * arithmetic. The last test leaves images aside and follows a text capture from the fake clipboard
 * to the event stream.
 */
#include "base/png.hpp"

#include <gmock/gmock.h>
#include <spng.h>
#include <zlib.h>

#include <cstdlib>
#include <memory>
#include <thread>

#include "base/base64.hpp"
#include "clipboard/thumbnail.hpp"
#include "support/core_fixture.hpp"

using namespace zilt;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Fixtures made by the codec library itself, in the forms the strict decoder
// must refuse: each a 3 × 2 image.
Bytes make_png(std::uint8_t color_type, std::uint8_t bit_depth) {
    // The deleter frees the context on both ways out, including the early return after a failed
    // encode.
    std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(SPNG_CTX_ENCODER),
                                                            spng_ctx_free);
    // Must be set before encoding: spng_get_png_buffer below has a buffer to hand out only when
    // the encoder writes to memory.
    spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = 3;
    ihdr.height = 2;
    ihdr.bit_depth = bit_depth;
    ihdr.color_type = color_type;
    spng_set_ihdr(ctx.get(), &ihdr);
    // An indexed PNG is invalid without a palette chunk, so this type needs one before the image
    // can be encoded.
    if (color_type == SPNG_COLOR_TYPE_INDEXED) {
        spng_plte plte{};
        plte.n_entries = 2;
        plte.entries[1] = {255, 0, 0, 0};
        spng_set_plte(ctx.get(), &plte);
    }
    const int channels = color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ? 4
                         : color_type == SPNG_COLOR_TYPE_TRUECOLOR     ? 3
                                                                       : 1;
    // Bits per row rounded up to whole bytes. Three 16-bit RGBA pixels take 3 * 4 * 16 = 192 bits,
    // or 24 bytes; three 8-bit grey ones take 3 bytes.
    const std::size_t row = (3 * channels * bit_depth + 7) / 8;
    Bytes pixels(row * 2);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>(i % 2 ? 0x01 : 0x40);
    // A nonzero result is an error. The empty vector returned then is caught by the "fixture not
    // built" assertion in the strict decoder test, so a broken fixture cannot pass there as a
    // refused image.
    if (spng_encode_image(ctx.get(), pixels.data(), pixels.size(), SPNG_FMT_PNG,
                          SPNG_ENCODE_FINALIZE))
        return {};
    std::size_t len = 0;
    int error = 0;
    // The caller owns this buffer, so it is copied into the vector first and then released with
    // free.
    auto* out = static_cast<std::uint8_t*>(spng_get_png_buffer(ctx.get(), &len, &error));
    Bytes png(out, out + len);
    std::free(out);
    return png;
}

// Builds a deterministic image: byte i is i * 37 modulo 256, so byte 6 is 222 and byte 7 wraps to
// 3. Equal sizes give equal images, which lets tests compare a decoded result with a fresh
// sample(). Alpha varies too, so a codec that dropped or altered it would be noticed.
RgbaImage sample(std::uint32_t w = 3, std::uint32_t h = 2) {
    RgbaImage img{w, h, Bytes(static_cast<std::size_t>(w) * h * 4)};
    for (std::size_t i = 0; i < img.pixels.size(); ++i)
        img.pixels[i] = static_cast<std::uint8_t>(i * 37);
    return img;
}

Bytes rgba_png(const RgbaImage& img = sample()) { return png::encode_rgba(img).value(); }

// PNG stores integers with the most significant byte first. For 60000, which is 0xEA60, the bytes
// written are 00 00 EA 60.
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// The same file claiming another size, with a valid header checksum.
Bytes declaring(std::uint32_t w, std::uint32_t h) {
    Bytes b = rgba_png();
    // The 8-byte signature, 4-byte chunk length and 4-byte type put the width at 16 and the height
    // at 20. The 13 data bytes end at 29, where the checksum sits. It covers both sizes, so it has
    // to be written last; otherwise the decoder could refuse the file for its checksum and not for
    // its size.
    put32(b, 16, w);
    put32(b, 20, h);
    put32(b, 29, static_cast<std::uint32_t>(crc32(0, b.data() + 12, 17)));  // type + IHDR data
    return b;
}

Bytes truncated() {
    Bytes b = rgba_png();
    // The IEND chunk takes 12 of the 20 bytes. The other 8 are the checksum of the chunk before it
    // and the last four bytes of that chunk's data.
    b.resize(b.size() - 20);  // into the image data; no IEND
    return b;
}

Bytes bad_crc() {
    Bytes b = rgba_png();
    // Signature and IHDR chunk take 8 + 25 = 33 bytes. An IDAT chunk right after them has its
    // length and type up to 41, so 45 is its fifth data byte. The stored checksum is left as it
    // was and no longer matches.
    b[45] ^= 0x01;  // inside the IDAT data
    return b;
}

// The name is more than a label: tests compare it with "8-bit RGBA" to find the accepted row and
// with "empty" to permit a row without bytes. Renaming either row means changing those comparisons
// as well.
struct Row {
    const char* name;
    Bytes png;
    const char* reason;  // substring of the decoder's reason, or "" for success
};

// The row just over 12 MiB is narrow by design: 2049 * 1536 * 4 is 12,589,056 bytes against
// 12,582,912, so a single extra column tips it over while both sides stay moderate.
std::vector<Row> rows() {
    return {
        {"8-bit RGBA", rgba_png(), ""},
        {"palette", make_png(SPNG_COLOR_TYPE_INDEXED, 8), "not 8-bit RGBA"},
        {"grey", make_png(SPNG_COLOR_TYPE_GRAYSCALE, 8), "not 8-bit RGBA"},
        {"RGB without alpha", make_png(SPNG_COLOR_TYPE_TRUECOLOR, 8), "not 8-bit RGBA"},
        {"16-bit RGBA", make_png(SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 16), "not 8-bit RGBA"},
        {"truncated", truncated(), ""},
        {"bad CRC", bad_crc(), ""},
        {"huge declared size", declaring(60000, 60000), "limit"},
        {"over 12 MiB within the side limit", declaring(2049, 1536), "too large"},
        {"side over the limit", declaring(20000, 1), ""},
        {"not a PNG", Bytes{'G', 'I', 'F', '8', '9', 'a'}, ""},
        {"empty", Bytes{}, ""},
    };
}

}  // namespace

TEST(PngCodec, StrictDecoderTakesOnly8BitRgbaWithinItsLimits) {
    for (const auto& row : rows()) {
        SCOPED_TRACE(row.name);
        ASSERT_FALSE(row.png.empty() && std::string(row.name) != "empty") << "fixture not built";
        const auto got = png::decode_rgba_strict(row.png, {});
        if (std::string(row.name) == "8-bit RGBA") {
            ASSERT_TRUE(got.ok()) << got.error();
            EXPECT_EQ(got.value(), sample());
            continue;
        }
        ASSERT_FALSE(got.ok());
        // An empty reason is a substring of any text, so rows such as "truncated" and "bad CRC"
        // demand a refusal without fixing its wording.
        EXPECT_THAT(got.error(), ::testing::HasSubstr(row.reason));
    }
}

TEST(PngCodec, ConvertingDecoderTurnsEveryFormIntoRgba) {
    for (const auto type :
         {SPNG_COLOR_TYPE_INDEXED, SPNG_COLOR_TYPE_GRAYSCALE, SPNG_COLOR_TYPE_TRUECOLOR}) {
        const auto got = png::decode_any(make_png(type, 8), {});
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(got.value().pixels.size(), 3u * 2 * 4);
        EXPECT_EQ(got.value().pixels[3], 255);  // opaque
    }
    // Sixteen-bit channels come out as eight-bit ones: the result has 24 bytes, not the 48 that
    // the source samples occupy.
    const auto deep = png::decode_any(make_png(SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 16), {});
    ASSERT_TRUE(deep.ok()) << deep.error();
    EXPECT_EQ(deep.value().pixels.size(), 3u * 2 * 4);
    EXPECT_FALSE(png::decode_any(declaring(60000, 60000), {}).ok());
    // Reading the size looks at what the header declares and succeeds even for dimensions that the
    // decoder refuses, so a caller can learn the size without decoding.
    const auto size = png::read_size(declaring(60000, 60000));
    ASSERT_TRUE(size.ok());
    EXPECT_EQ(size.value().width, 60000u);
}

TEST(PngCodec, EncoderRefusesPixelsThatDoNotMatchTheSize) {
    auto img = sample();
    // Leaves 23 bytes where 3 x 2 pixels need 24. The 0 x 0 image below has a matching byte count,
    // namely none, and must still be refused.
    img.pixels.pop_back();
    EXPECT_FALSE(png::encode_rgba(img).ok());
    EXPECT_FALSE(png::encode_rgba(RgbaImage{0, 0, {}}).ok());
    const auto round = png::decode_rgba_strict(rgba_png(sample(1000, 3)), {});
    ASSERT_TRUE(round.ok());
    EXPECT_EQ(round.value(), sample(1000, 3));
}

// The result has two layers. An image that cannot be encoded is an error, while one that does not
// fit the limit is a success holding no value, so callers can tell "too big" from "invalid". The
// limit is inclusive.
TEST(PngCodec, EncodingWithinALimitGivesUpPastItAndOnlyThere) {
    const auto img = sample(1000, 3);
    const Bytes whole = rgba_png(img);
    struct Case {
        const char* name;
        std::size_t limit;
        bool complete;
    } cases[] = {
        {"exactly the PNG's size", whole.size(), true},
        {"one byte short", whole.size() - 1, false},
        {"no room at all", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto png = png::encode_rgba_within(img, c.limit);
        ASSERT_TRUE(png.ok()) << png.error();
        ASSERT_EQ(png.value().has_value(), c.complete);
        if (c.complete) {
            EXPECT_EQ(*png.value(), whole);
        }
    }
    EXPECT_FALSE(png::encode_rgba_within(RgbaImage{0, 0, {}}, 1000).ok());
}

class PlaceImage : public test::CoreFixture {};

TEST_F(PlaceImage, PutsTheDecodedPixelsOnTheClipboard) {
    EXPECT_TRUE(ok("clip_place_image", {{"pngB64", base64::encode(rgba_png())}}).is_null());
    EXPECT_EQ(fakes.clipboard.image(), sample());
}

TEST_F(PlaceImage, EveryBadInputIsBadPng) {
    // The second entry has stray bits: its last letter p has the value 41, binary 101001, and the
    // low two bits fall outside the final byte. A decoder that ignored them would accept several
    // spellings of the same data.
    std::vector<std::pair<std::string, std::string>> inputs = {
        {"not base64", "%%%"}, {"non-canonical base64", "iVBORw0KGgp="}, {"empty", ""}};
    for (const auto& row : rows())
        if (std::string(row.name) != "8-bit RGBA")
            inputs.emplace_back(row.name, base64::encode(row.png));
    for (const auto& [name, text] : inputs) {
        SCOPED_TRACE(name);
        const auto error = failed("clip_place_image", {{"pngB64", text}});
        EXPECT_EQ(error, (ordered_json{{"kind", "other"}, {"message", "bad png"}}));
    }
    EXPECT_FALSE(fakes.clipboard.image().has_value());
}

TEST_F(PlaceImage, AClipboardThatRefusesIsReported) {
    fakes.clipboard.fail_writes("no owner");
    const auto error = failed("clip_place_image", {{"pngB64", base64::encode(rgba_png())}});
    EXPECT_EQ(error, (ordered_json{{"kind", "other"}, {"message", "clipboard image: no owner"}}));
}

// A thumbnail is only ever made from what the strict decoder accepted.
class Thumbnail : public test::CoreFixture {
  protected:
    // Sends an image through the real command and decodes the reply. ASSERT macros cannot be used
    // in a function that returns a value, so a failed decode yields an empty image, and the
    // caller's size checks then fail too.
    RgbaImage thumbnail_of(const RgbaImage& img) {
        const auto reply = ok("clip_thumbnail", {{"pngB64", base64::encode(rgba_png(img))}});
        const auto bytes = base64::decode(reply.get<std::string>());
        EXPECT_TRUE(bytes.ok());
        const auto small = png::decode_rgba_strict(bytes.value(), {});
        EXPECT_TRUE(small.ok()) << small.error();
        return small.ok() ? small.value() : RgbaImage{};
    }
};

TEST_F(Thumbnail, FitsTheTileKeepingProportions) {
    // The smaller of the two ratios to the 720 x 160 box decides. For 2048 x 1536 it is 160 /
    // 1536, giving a width of 213.3, cut to 213. For 16384 x 1 the height would come to 0.04 and
    // is raised to 1.
    struct Case {
        std::uint32_t w, h, out_w, out_h;
    } cases[] = {
        {3, 2, 3, 2},            // small images stay as they are
        {720, 160, 720, 160},    // exactly the box
        {1440, 320, 720, 160},   // twice the box
        {2048, 1536, 213, 160},  // a photo: height binds
        {4000, 100, 720, 18},    // a banner: width binds
        {16384, 1, 720, 1},      // never below one pixel
        {1, 16384, 1, 160},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        const auto small = thumbnail_of(sample(c.w, c.h));
        EXPECT_EQ(small.width, c.out_w);
        EXPECT_EQ(small.height, c.out_h);
    }
}

TEST_F(Thumbnail, AveragesWhatEachPixelCoversWithoutBleedingTransparency) {
    // 1440 x 2: opaque red up to column 718, fully transparent green from
    // 719 on; each output pixel covers 2 x 2 source pixels, so output pixel
    // 359 covers one red and one transparent column.
    RgbaImage img{1440, 2, Bytes(1440 * 2 * 4)};
    for (std::uint32_t y = 0; y < 2; ++y)
        for (std::uint32_t x = 0; x < 1440; ++x) {
            auto* p = &img.pixels[(y * 1440 + x) * 4];
            if (x < 719) {
                p[0] = 255;
                p[3] = 255;
            } else {
                p[1] = 255;
            }
        }
    const auto small = clipboard::shrink_to_fit(img, 720, 160);
    ASSERT_EQ(small.width, 720u);
    ASSERT_EQ(small.height, 1u);
    const auto px = [&](std::uint32_t x) {
        return std::vector<int>(&small.pixels[x * 4], &small.pixels[x * 4] + 4);
    };
    EXPECT_EQ(px(0), (std::vector<int>{255, 0, 0, 255}));
    // Alpha is the plain mean, (255 + 0) / 2 = 127.5, rounded to 128. Colour is weighted by alpha,
    // so the transparent green counts for nothing; a plain mean would give a half red, half green
    // pixel.
    EXPECT_EQ(px(359), (std::vector<int>{255, 0, 0, 128}));  // red, not muddied by its clear half
    EXPECT_EQ(px(360), (std::vector<int>{0, 0, 0, 0}));
}

TEST_F(Thumbnail, RefusesAllTheStrictDecoderRefuses) {
    for (const auto& row : rows()) {
        if (std::string(row.name) == "8-bit RGBA") continue;
        SCOPED_TRACE(row.name);
        EXPECT_EQ(failed("clip_thumbnail", {{"pngB64", base64::encode(row.png)}}),
                  (ordered_json{{"kind", "other"}, {"message", "bad png"}}));
    }
    EXPECT_EQ(failed("clip_thumbnail", {{"pngB64", "%%%"}}),
              (ordered_json{{"kind", "other"}, {"message", "bad png"}}));
}

class WatchCommands : public test::CoreFixture {};

TEST_F(WatchCommands, StartStopAndCapturesReachTheEventStream) {
    std::vector<std::pair<std::string, nlohmann::json>> seen;
    std::mutex mutex;
    // The sink is called from a worker thread while the test polls the same vector, hence the
    // mutex on both sides.
    fakes.events.set_sink([&](const std::string& name, const nlohmann::json& payload) {
        std::lock_guard lock(mutex);
        seen.emplace_back(name, payload);
    });
    ok("copy_secret", {{"value", "hunter2"}});
    EXPECT_TRUE(ok("clip_watch_stop").is_null());  // harmless while stopped
    EXPECT_TRUE(ok("clip_watch_start").is_null());
    // A second start must not add a second watcher: the single capture expected at the end would
    // otherwise arrive twice.
    EXPECT_TRUE(ok("clip_watch_start").is_null());
    fakes.clipboard.set_text("copied by hand");
    auto captured = [&] {
        std::lock_guard lock(mutex);
        return !seen.empty();
    };
    // The fake clipboard needs no main loop; the capture comes from a worker.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls with a deadline, so a capture that never comes fails the size check instead of
    // hanging. The lock is released between looks, or the sink could not append.
    while (!captured() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(ok("clip_watch_stop").is_null());
    std::lock_guard lock(mutex);
    ASSERT_EQ(seen.size(), 1u);  // not the copied secret that was there at start
    EXPECT_EQ(seen[0].first, "zilt://clip-capture");
    EXPECT_EQ(seen[0].second.dump(), R"({"kind":"text","text":"copied by hand"})");
}

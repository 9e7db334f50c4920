// The pure pieces of a relay request: body bytes, canonical string, base URL,
// and the text made of a response's bytes.
#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>

#include "base/base64.hpp"
#include "base/utf8_text.hpp"
#include "lib/identity.hpp"
#include "relay/relay_request.hpp"
#include "relay_wire/wire.hpp"

using namespace zilt::relay;

// Keys are ordered by their UTF-8 bytes: Z is 5A, a is 61, z is 7A, then come the lead bytes C3
// and F0. The input spells some keys as escapes, and the output must hold the raw characters.
// Signatures cover a hash of the body, so a different order or spacing would change them.
TEST(RelayRequest, BodyIsCompactWithByteWiseSortedKeysAtEveryDepth) {
    const auto item = nlohmann::json::parse(R"({
        "z": {"b": [ {"y": 1, "x": null} ], "a": "text with \"quotes\" and /"},
        "\u00e9": true, "Z": 1.5, "a": -3, "\ud83d\udd11": "\u00fc"
    })");
    auto body = serialize_body(item);
    ASSERT_TRUE(body.ok());
    // Upper case before lower case before multi-byte UTF-8; no escapes for non-ASCII.
    EXPECT_EQ(body.value(),
              "{\"Z\":1.5,\"a\":-3,\"z\":{\"a\":\"text with \\\"quotes\\\" and "
              "/\",\"b\":[{\"x\":null,\"y\":1}]},"
              "\"\xC3\xA9\":true,\"\xF0\x9F\x94\x91\":\"\xC3\xBC\"}");
}

TEST(RelayRequest, TextThatIsNotUtf8CannotBecomeABody) {
    // The byte FF cannot occur in UTF-8. The JSON library throws when asked to dump such a string,
    // and the caller must get an error value instead.
    auto body = serialize_body(nlohmann::json{{"frame", std::string("\xff")}});
    ASSERT_FALSE(body.ok());
    EXPECT_EQ(body.error().kind, "other");
    EXPECT_EQ(body.error().message.rfind("json: ", 0), 0u);
}

TEST(RelayRequest, CanonicalStringIsFourLinesWithoutAFinalLineFeed) {
    // The lines are method, path, timestamp and the lower-case hex SHA-256 of the body. An empty
    // body is hashed like any other, so the fourth line is present even then.
    EXPECT_EQ(zilt::relay_wire::canonical_string("/relay/recv", "1700000000", ""),
              "POST\n/relay/"
              "recv\n1700000000\ne3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(
        zilt::relay_wire::canonical_string("/clip/list", "0", "abc"),
        "POST\n/clip/list\n0\nba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The signing cases the relay server and the phone simulator check too.
TEST(RelayRequest, SigningCasesGiveTheSameCanonicalStringAndSignature) {
    std::ifstream file(ZILT_SIGNING_CASES);
    ASSERT_TRUE(file) << ZILT_SIGNING_CASES;
    const auto table = nlohmann::json::parse(file);
    // Without this an empty table would pass, since the loop would check nothing.
    ASSERT_FALSE(table["cases"].empty());
    for (const auto& c : table["cases"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        const std::string body = c["body"];
        const std::string canonical = zilt::relay_wire::canonical_string(
            c["path"].get<std::string>(), c["timestamp"].get<std::string>(), body);
        EXPECT_EQ(canonical, c["canonical"].get<std::string>());

        std::array<std::uint8_t, zilt::kSeedBytes> seed{};
        const std::string seed_hex = c["seedHex"];
        // Returns nonzero if the text has a character that is not hex or holds more bytes than the
        // seed has room for.
        ASSERT_EQ(sodium_hex2bin(seed.data(), seed.size(), seed_hex.data(), seed_hex.size(),
                                 nullptr, nullptr, nullptr),
                  0);
        const zilt::DeviceKey key(seed);
        EXPECT_EQ(key.public_key_b64(), c["publicKeyB64"].get<std::string>());
        // Comparing signatures for equality works because Ed25519 signing is deterministic: the
        // same key and text give the same 64 bytes.
        const auto signature =
            key.sign({reinterpret_cast<const std::uint8_t*>(canonical.data()), canonical.size()});
        EXPECT_EQ(zilt::base64::encode(signature), c["signatureB64"].get<std::string>());
    }
}

// Slashes are taken off the end until none is left, so "///" becomes empty. A base path stays,
// minus its final slash.
TEST(RelayRequest, BaseUrlDropsEveryTrailingSlashAndNothingElse) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://127.0.0.1:3100", "http://127.0.0.1:3100"},
        {"http://127.0.0.1:3100/", "http://127.0.0.1:3100"},
        {"http://127.0.0.1:3100///", "http://127.0.0.1:3100"},
        {"https://relay.example/base/", "https://relay.example/base"},
        {"///", ""},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(base_url(in), out) << in;
}

TEST(RelayResponseText, IllFormedUtf8BecomesReplacementCharacters) {
    const std::string R = "\xEF\xBF\xBD";
    // A sequence that breaks off early gives one mark for the valid prefix it had: E2 82 makes
    // one. A lead byte whose next byte is out of range fails alone, as do the continuation bytes
    // after it, so E0 80 80 makes three. After a break, decoding resumes at the offending byte,
    // which keeps the x or the é. Some literals are split because a hex escape would otherwise
    // swallow the following letter b.
    const std::pair<std::string, std::string> cases[] = {
        {"plain {\"a\":1}", "plain {\"a\":1}"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x91",
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x91"},  // é € key: kept
        {"a\xFF"
         "b",
         "a" + R + "b"},
        {"\xC0\xAF", R + R},                  // overlong lead bytes are never valid
        {"\xE0\x80\x80", R + R + R},          // overlong three-byte form
        {"\xED\xA0\x80", R + R + R},          // surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},  // past U+10FFFF
        {"\xE2\x82", R},                      // truncated at the end: one maximal subpart
        {"\xE2\x82"
         "x",
         R + "x"},
        {"\xF0\x9F\x94"
         "\xC3\xA9",
         R + "\xC3\xA9"},
        {"\x80\xBF", R + R},  // stray continuation bytes
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(zilt::text::utf8_lossy(in), out);
}

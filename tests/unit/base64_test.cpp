#include "base/base64.hpp"

#include <gtest/gtest.h>

namespace b64 = zilt::base64;

TEST(Base64, RoundTripsStandardPaddedText) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {std::string("\xff\xfe\x00?", 4), "//4APw=="},
        {std::string("\x00\x01", 2), "AAE="},
    };
    for (const auto& [raw, text] : cases) {
        EXPECT_EQ(b64::encode(raw), text);
        const auto back = b64::decode(text);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(std::string(back.value().begin(), back.value().end()), raw);
    }
}

TEST(Base64, DecodingAcceptsOnlyCanonicalInput) {
    for (const char* text :
         {"Zg", "Zg=", "Zm9", "Zh==", "Zm8=Zm8=", "Zm 9v", "Zm9v\n", "Zm-_",
          "====", "Z===", "AAF=", "AAE", "AAE==", " AAE=", "AAE=\n", "AA-E", "A===", "AAE=AAE="}) {
        EXPECT_FALSE(b64::decode(text)) << text;
    }
}

#include "base/utf8_text.hpp"

#include <gtest/gtest.h>

using namespace zilt::text;

TEST(UnicodeText, TrimsAndLowerCases) {
    EXPECT_EQ(trim("\u3000\t a b \u2029\n"), "a b");
    EXPECT_EQ(trim(" \u200B "), "\u200B");  // zero-width space is not white space
    EXPECT_EQ(trim(" \xFF "), "\xFF");      // not UTF-8: ASCII white space only
    EXPECT_EQ(lower("GOOGLE Chrome"), "google chrome");
    EXPECT_EQ(lower("\u039F\u0394\u039F\u03A3 \u03A3"), "\u03BF\u03B4\u03BF\u03C2 \u03C3");
    EXPECT_EQ(lower("A\xFF"
                    "B"),
              "a\xFF"
              "b");
    EXPECT_TRUE(valid_utf8("plain \u00E9\U0001F600"));
    for (const char* bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80"})
        EXPECT_FALSE(valid_utf8(bad)) << bad;
}

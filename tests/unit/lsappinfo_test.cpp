#include "platform/front_app/mac/lsappinfo.hpp"

#include <gtest/gtest.h>

using namespace zilt::mac;

TEST(FrontIdentity, ReadsTheApplicationSerialNumber) {
    struct Case {
        const char* output;
        std::optional<std::string> identity;
    };
    const Case cases[] = {
        {"ASN:0x0-0x1d01d:\n", "ASN:0x0-0x1d01d"},
        {"  ASN:0x0-0x1d01d::\u00A0\n", "ASN:0x0-0x1d01d"},  // Unicode white space, repeated colons
        {"ASN:0x0-1d01d:", "ASN:0x0-0x1d01d"},               // low half without 0x gains it
        {"ASN:0x0x0-0x0x1D01D:", "ASN:0x0x0-0x1D01D"},       // high half kept as printed
        {"ASN:0x0-0x1d01d-0x2:", std::nullopt},  // split at the first "-": "0x1d01d-0x2" is not hex
        {"0x0-0x1d01d:", std::nullopt},          // no prefix
        {"ASN:0x01d01d:", std::nullopt},         // no "-"
        {"ASN:0x0-0xzz:", std::nullopt},         // not hexadecimal
        {"ASN:0x-0x1d:", std::nullopt},          // a half with no digits
        {"ASN:0x0-:", std::nullopt},
        {"", std::nullopt},
        {"asn:0x0-0x1:", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_front_identity(c.output), c.identity) << c.output;
}

TEST(AppInfoOutput, TakesNameAndBundleIdentifierLineByLine) {
    struct Case {
        const char* name;
        const char* output;
        AppInfo info;
        const char* process;
    };
    const Case cases[] = {
        {"usual output",
         "\"CFBundleIdentifier\"=\"com.google.Chrome\"\r\n\"LSDisplayName\"=\"Google Chrome\"\n",
         {"Google Chrome", "com.google.Chrome"},
         "google chrome"},
        {"short keys, any case",
         "BundleID = com.apple.Safari\nNAME = Safari\n",
         {"Safari", "com.apple.Safari"},
         "safari"},
        {"no display name",
         "\"CFBundleIdentifier\"=\"com.example.Notes\"\n",
         {"", "com.example.Notes"},
         "notes"},
        {"bundle identifier without a dot", "bundleid=Notes\n", {"", "Notes"}, "notes"},
        {"placeholders and empty values skipped",
         "\"LSDisplayName\"=[ NULL ]\n\"CFBundleIdentifier\"=\"\"\nname=\"Finder\"\n",
         {"Finder", ""},
         "finder"},
        {"lines without '=' skipped", "garbage\n\nname\n", {"", ""}, ""},
        {"value split at the first '=' only", "name=A=B\n", {"A=B", ""}, "a=b"},
        {"a later line overrides", "name=First\nlsdisplayname=Second\n", {"Second", ""}, "second"},
        {"full Unicode lower-casing",
         "name=\u00C9CRAN \u0130\n",
         {"\u00C9CRAN \u0130", ""},
         "\u00E9cran i\u0307"},
        {"unrelated keys ignored", "pid=42\nASN=x\n", {"", ""}, ""},
    };
    for (const auto& c : cases) {
        const AppInfo info = parse_app_info(c.output);
        EXPECT_EQ(info, c.info) << c.name;
        EXPECT_EQ(process_name(info), c.process) << c.name;
    }
}

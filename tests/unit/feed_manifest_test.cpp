// The feed side of releases: version order, the endpoint template and the
// manifest, good and hostile.
#include "update/feed_manifest.hpp"

#include <gmock/gmock.h>

#include "update/semver.hpp"

using namespace zilt::release;

namespace {

TEST(SemVer, OrdersByPrecedence) {
    // Each row is strictly older than the next (semver.org's own example list, then more).
    const std::vector<std::string> ascending = {
        "0.9.9",         "1.0.0-alpha",
        "1.0.0-alpha.1", "1.0.0-alpha.beta",
        "1.0.0-beta",    "1.0.0-beta.2",
        "1.0.0-beta.11", "1.0.0-rc.1",
        "1.0.0",         "1.0.1",
        "1.0.10",        "1.1.0",
        "2.0.0",         "18446744073709551615.0.0",
    };
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        const auto a = parse_semver(ascending[i]);
        const auto b = parse_semver(ascending[i + 1]);
        ASSERT_TRUE(a && b) << ascending[i] << " / " << ascending[i + 1];
        EXPECT_LT(compare(*a, *b), 0) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(compare(*b, *a), 0);
    }
    EXPECT_EQ(compare(*parse_semver("1.0.0+build.5"), *parse_semver("1.0.0")), 0)
        << "build metadata is ignored";
}

TEST(SemVer, RejectsWhatIsNotAVersion) {
    for (const char* bad :
         {"", "1", "1.0", "1.0.0.0", "v1.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.0-a..b",
          "1.0.0+", "1.0.x", "-1.0.0", "1.0.0 ", "1.0.0-é", "99999999999999999999.0.0"})
        EXPECT_FALSE(parse_semver(bad)) << '"' << bad << '"';
}

TEST(FeedEndpoint, ReplacesEveryPlaceholderAlsoPercentEncoded) {
    const FeedPlatform where{"linux", "x86_64", "tarball", "1.0.0"};
    EXPECT_EQ(expand_endpoint("https://u.example/desktop/{{target}}/latest.json", where),
              "https://u.example/desktop/linux/latest.json");
    EXPECT_EQ(
        expand_endpoint(
            "http://h/{{target}}-{{arch}}/{{current_version}}/{{bundle_type}}?t={{target}}", where),
        "http://h/linux-x86_64/1.0.0/tarball?t=linux");
    EXPECT_EQ(expand_endpoint("http://h/%7B%7Btarget%7D%7D/%7b%7barch%7d%7d", where),
              "http://h/linux/x86_64");
}

struct ManifestRow {
    const char* name;
    std::string body;
    std::string error;     // empty: no error
    std::string url = "";  // the release's url when one is offered
};

TEST(FeedManifest, ReadsTheReleaseForThisPlatform) {
    const FeedPlatform where{"linux", "x86_64", "tarball", "1.0.0"};
    const std::string sig = R"("signature":"c2ln")";
    const std::vector<ManifestRow> rows = {
        {"platform with bundle kind first",
         R"({"version":"1.0.1","platforms":{"linux-x86_64":{"url":"https://a/2",)" + sig +
             R"(},"linux-x86_64-tarball":{"url":"https://a/1",)" + sig + "}}}",
         "", "https://a/1"},
        {"platform without bundle kind",
         R"({"version":"1.0.1","notes":"n","pub_date":"2026-01-01T00:00:00Z","platforms":{"linux-x86_64":{"url":"http://a/2",)" +
             sig + "}}}",
         "", "http://a/2"},
        {"top-level fallback", R"({"version":"1.0.1","url":"https://a/top",)" + sig + "}", "",
         "https://a/top"},
        {"pre-release of the next version",
         R"({"version":"1.0.1-rc.1","url":"https://a/rc",)" + sig + "}", "", "https://a/rc"},
        {"same version is up to date", R"({"version":"1.0.0","url":"https://a/x",)" + sig + "}",
         ""},
        {"older version is up to date (no downgrade)",
         R"({"version":"0.9.0","url":"https://a/x",)" + sig + "}", ""},
        {"pre-release of the running version is older",
         R"({"version":"1.0.0-rc.9","url":"https://a/x",)" + sig + "}", ""},
        {"not JSON", "<html>", "not JSON"},
        {"not an object", "[1]", "not a JSON object"},
        {"no version", R"({"url":"https://a/x"})", "has no version"},
        {"version not text", R"({"version":101})", "has no version"},
        {"version not semantic", R"({"version":"latest"})", "not a semantic version"},
        {"other platforms only",
         R"({"version":"1.0.1","platforms":{"darwin-x86_64":{"url":"https://a/m",)" + sig + "}}}",
         "offers no release for linux-x86_64"},
        {"file URL", R"({"version":"1.0.1","url":"file:///etc/passwd",)" + sig + "}",
         "not http or https"},
        {"no URL", R"({"version":"1.0.1","platforms":{"linux-x86_64":{)" + sig + "}}}",
         "has no url"},
        {"no signature", R"({"version":"1.0.1","url":"https://a/x"})", "has no signature"},
        {"platform entry not an object",
         R"({"version":"1.0.1","platforms":{"linux-x86_64":"https://a/x"}})", "is not an object"},
        {"nested too deeply",
         R"({"version":"1.0.1","x":)" + std::string(40, '[') + std::string(40, ']') + "}",
         "nested too deeply"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto read = read_manifest(row.body, where);
        if (!row.error.empty()) {
            ASSERT_FALSE(read);
            EXPECT_THAT(read.error(), testing::HasSubstr(row.error));
        } else if (row.url.empty()) {
            ASSERT_TRUE(read) << read.error();
            EXPECT_FALSE(read.value().has_value());
        } else {
            ASSERT_TRUE(read) << read.error();
            ASSERT_TRUE(read.value().has_value());
            EXPECT_EQ(read.value()->url, row.url);
            EXPECT_EQ(read.value()->signature, "c2ln");
        }
    }
}

}  // namespace

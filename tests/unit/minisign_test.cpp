// Release signature checks against signatures made here by the minisign tool.
#include "update/minisign.hpp"

#include <gmock/gmock.h>

#include "base/base64.hpp"
#include "support/minisign_keys.hpp"

using namespace zilt;
using namespace zilt::release;
using zilt::test::MinisignKeys;

namespace {

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// The signature line with its two algorithm bytes replaced.
std::string with_algorithm(const std::string& sig_file, const char* alg) {
    auto lines = split_lines(sig_file);
    auto raw = base64::decode(lines[1]).value();
    raw[0] = static_cast<std::uint8_t>(alg[0]);
    raw[1] = static_cast<std::uint8_t>(alg[1]);
    lines[1] = base64::encode(raw);
    return join_lines(lines);
}

class Minisign : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        signer = new MinisignKeys;
        stranger = new MinisignKeys;
    }
    static void TearDownTestSuite() {
        delete signer;
        delete stranger;
    }
    static std::vector<MinisignKey> keys_of(const std::string& configured) {
        auto keys = parse_minisign_keys(configured);
        EXPECT_TRUE(keys) << keys.error();
        return keys ? keys.value() : std::vector<MinisignKey>{};
    }
    static inline MinisignKeys* signer = nullptr;
    static inline MinisignKeys* stranger = nullptr;
};

const std::string kArchive = std::string("release archive bytes\0with a zero", 34);
// The form older releases were signed with: a version but no platform.
const char* kComment = "file:zilt-desktop-1.0.1-linux-x86_64.tar.gz version:1.0.1";
const std::string kPlatform = "target:linux arch:x86_64";

SignedFor for_version(const std::string& version) { return {version, "linux", "x86_64"}; }

TEST_F(Minisign, VerifiesWhatTheToolSignedAndRefusesEveryAlteration) {
    const std::string prehashed = signer->sign(kArchive, kComment);
    const std::string legacy = signer->sign(kArchive, kComment, true);
    auto tampered_comment = split_lines(prehashed);
    tampered_comment[2] =
        "trusted comment: file:zilt-desktop-9.9.9-linux-x86_64.tar.gz version:9.9.9";

    struct Row {
        const char* name;
        std::string data;
        std::string signature;  // the signature file's text (base64-encoded below)
        std::string version;
        std::string error;  // empty: accepted
    };
    const std::vector<Row> rows = {
        {"good prehashed", kArchive, prehashed, "1.0.1", ""},
        {"good legacy", kArchive, legacy, "1.0.1", ""},
        {"other key", kArchive, stranger->sign(kArchive, kComment), "1.0.1",
         "signed by another key"},
        {"tampered archive", kArchive + "x", prehashed, "1.0.1", "does not match the archive"},
        {"tampered legacy archive", "x" + kArchive, legacy, "1.0.1", "does not match the archive"},
        {"tampered trusted comment", kArchive, join_lines(tampered_comment), "1.0.1",
         "trusted comment is not signed"},
        {"other version", kArchive, signer->sign(kArchive, "version:1.0.2"), "1.0.1",
         "The update was signed for version 1.0.2, not 1.0.1"},
        {"version only as a prefix", kArchive, signer->sign(kArchive, "version:1.0.11"), "1.0.1",
         "The update was signed for version 1.0.11"},
        {"no version named", kArchive, signer->sign(kArchive, "timestamp:1 file:x"), "1.0.1",
         "The update was signed for version (none)"},
        {"version named twice", kArchive,
         signer->sign(kArchive, "version:1.0.1 version:1.0.2 " + kPlatform), "1.0.1",
         "names version twice"},
        {"escape codes in the named version", kArchive,
         signer->sign(kArchive, "version:1.0.1\x1b[2K " + kPlatform), "1.0.1",
         "signed for version 1.0.1\\u{001B}[2K, not"},
        {"the platform's form", kArchive,
         signer->sign(kArchive, "file:a.tar.gz version:1.0.1 " + kPlatform), "1.0.1", ""},
        {"another processor", kArchive,
         signer->sign(kArchive, "version:1.0.1 target:linux arch:aarch64"), "1.0.1",
         "The update was signed for linux-aarch64, not linux-x86_64"},
        {"another system", kArchive,
         signer->sign(kArchive, "version:1.0.1 target:darwin arch:x86_64"), "1.0.1",
         "The update was signed for darwin-x86_64, not linux-x86_64"},
        {"half a platform", kArchive, signer->sign(kArchive, "version:1.0.1 target:linux"), "1.0.1",
         "The update was signed for linux-(none), not linux-x86_64"},
        {"older form naming more", kArchive, signer->sign(kArchive, "version:1.0.1 channel:beta"),
         "1.0.1", "names channel, which this program does not know"},
        {"truncated", kArchive, prehashed.substr(0, prehashed.size() / 2), "1.0.1",
         "not a minisign signature file"},
        {"wrong algorithm", kArchive, with_algorithm(prehashed, "EX"), "1.0.1",
         "unknown algorithm"},
        {"empty", kArchive, "", "1.0.1", "not a minisign signature file"},
    };
    const auto keys = keys_of(signer->configured_key());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto checked = verify_minisign(row.data, base64::encode(row.signature), keys,
                                             for_version(row.version));
        if (row.error.empty()) {
            EXPECT_TRUE(checked) << checked.error();
        } else {
            ASSERT_FALSE(checked);
            EXPECT_THAT(checked.error(), testing::HasSubstr(row.error));
        }
    }
    EXPECT_FALSE(verify_minisign(kArchive, "not base64!", keys, for_version("1.0.1")));
}

TEST_F(Minisign, SeveralKeysLetTheSignerRotate) {
    const std::string sig = base64::encode(signer->sign(kArchive, kComment));
    const auto both = keys_of(stranger->configured_key() + "\n" + signer->configured_key());
    ASSERT_EQ(both.size(), 2u);
    EXPECT_TRUE(verify_minisign(kArchive, sig, both, for_version("1.0.1")));
    EXPECT_FALSE(
        verify_minisign(kArchive, sig, keys_of(stranger->configured_key()), for_version("1.0.1")));
}

TEST_F(Minisign, ReadsTheConfiguredKeyInEitherForm) {
    const std::string file = test::read_file(signer->public_key());
    const std::string key_line = split_lines(file)[1];
    const auto whole = parse_minisign_key(signer->configured_key());
    const auto line = parse_minisign_key(key_line);
    ASSERT_TRUE(whole && line);
    EXPECT_EQ(whole.value().key, line.value().key);
    EXPECT_EQ(whole.value().id, line.value().id);
    EXPECT_EQ(signer->configured_key().size(), 152u) << "the configured form is 152 characters";

    for (const char* bad : {"", "   ", "not base64", "RWQ=", "dW50cnVzdGVkIGNvbW1lbnQ6IHgK"})
        EXPECT_FALSE(parse_minisign_keys(bad)) << '"' << bad << '"';
}

}  // namespace

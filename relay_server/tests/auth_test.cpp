// Every request is verified before anything is stored.
#include <fstream>
#include <functional>
#include <map>

#include "base/base64.hpp"
#include "relay_fixture.hpp"

namespace zilt::relay_server::testing {
namespace {

using nlohmann::json;

// The signing cases the desktop's client and the phone simulator check too.
TEST(CanonicalRequest, SigningCasesVerify) {
    std::ifstream file(ZILT_SIGNING_CASES);
    ASSERT_TRUE(file) << ZILT_SIGNING_CASES;
    const auto table = json::parse(file);
    ASSERT_FALSE(table["cases"].empty());
    for (const auto& c : table["cases"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        const std::string path = c["path"], timestamp = c["timestamp"], body = c["body"];
        EXPECT_EQ(relay_wire::canonical_string(path, timestamp, body),
                  c["canonical"].get<std::string>());
        const SignedHeaders headers{c["publicKeyB64"].get<std::string>(), timestamp,
                                    c["signatureB64"].get<std::string>()};
        const std::int64_t at = std::stoll(timestamp);
        EXPECT_TRUE(verify_signed_request(path, body, headers, at, defaults::kSkewSecs).ok);
        // The same request under another path or with one more byte of body does not.
        EXPECT_FALSE(verify_signed_request(path + "x", body, headers, at, defaults::kSkewSecs).ok);
        EXPECT_FALSE(verify_signed_request(path, body + " ", headers, at, defaults::kSkewSecs).ok);
    }
}

// The honest request of one test, and what a case may spoil in it.
struct Request {
    std::map<std::string, std::string> headers;
    const Device& signer;
    const Device& other;
    std::int64_t now;
    std::string body;

    // A valid signature by `by` over other inputs than the ones sent.
    void resign(const Device& by, const std::string& path, const std::string& ts,
                const std::string& signed_body) {
        headers["X-Timestamp"] = ts;
        headers["X-Signature"] = by.sign_b64(relay_wire::canonical_string(path, ts, signed_body));
    }
    std::string ts(std::int64_t offset) const { return std::to_string(now + offset); }
};

struct AuthCase {
    const char* name;
    std::function<void(Request&)> spoil;
    const char* reason;  // expected in the 401 body
};

std::string b64_of(std::size_t n, char fill) { return base64::encode(std::string(n, fill)); }

class AuthTest : public RelayFixture, public ::testing::WithParamInterface<AuthCase> {};

TEST_P(AuthTest, RefusedWith401AndNothingStored) {
    const AuthCase& c = GetParam();
    Request req{{},
                alice_,
                bob_,
                clock_->now_ms() / 1000,
                json{{"frame", "hello"}, {"mailboxId", kMailbox}}.dump()};
    for (const auto& line : signed_headers(alice_, "/relay/send", req.ts(0), req.body)) {
        auto colon = line.find(": ");
        req.headers[line.substr(0, colon)] = line.substr(colon + 2);
    }
    c.spoil(req);

    RawRequest raw{"POST", server_->url() + "/relay/send", {}, req.body, {}};
    for (const auto& [name, value] : req.headers) raw.headers.push_back(name + ": " + value);
    HttpResult r = http_request(raw);

    EXPECT_EQ(r.status, 401) << r.body;
    EXPECT_NE(r.body.find(c.reason), std::string::npos) << r.body;
    EXPECT_EQ(frames_of(kMailbox, alice_), json::array());
    // One log line, carrying neither the frame nor the signature.
    auto lines = log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("hello"), std::string::npos);
    if (req.headers.count("X-Signature")) {
        EXPECT_EQ(lines[0].find(req.headers["X-Signature"]), std::string::npos);
    }
}

const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

INSTANTIATE_TEST_SUITE_P(
    Faults, AuthTest,
    ::testing::Values(
        AuthCase{"MissingPubkey", [](Request& r) { r.headers.erase("X-Device-Pubkey"); },
                 "missing X-Device-Pubkey"},
        AuthCase{"MissingTimestamp", [](Request& r) { r.headers.erase("X-Timestamp"); },
                 "missing X-Timestamp"},
        AuthCase{"MissingSignature", [](Request& r) { r.headers.erase("X-Signature"); },
                 "missing X-Signature"},
        AuthCase{"KeyOf31Bytes", [](Request& r) { r.headers["X-Device-Pubkey"] = b64_of(31, 'k'); },
                 "32-byte key"},
        AuthCase{"KeyOf33Bytes", [](Request& r) { r.headers["X-Device-Pubkey"] = b64_of(33, 'k'); },
                 "32-byte key"},
        AuthCase{"KeyNotCanonicalBase64",
                 [](Request& r) {
                     // The symbol before "=" carries two unused bits; setting one leaves the bytes
                     // as they were.
                     std::string& key = r.headers["X-Device-Pubkey"];
                     char& last = key[key.size() - 2];
                     last = kAlphabet[kAlphabet.find(last) | 1];
                 },
                 "32-byte key"},
        AuthCase{"KeyUrlSafeAlphabet",
                 [](Request& r) { r.headers["X-Device-Pubkey"] = std::string(43, '_') + "="; },
                 "32-byte key"},
        AuthCase{"StaleTimestamp",
                 [](Request& r) { r.resign(r.signer, "/relay/send", r.ts(-301), r.body); },
                 "outside the allowed window"},
        AuthCase{"FutureTimestamp",
                 [](Request& r) { r.resign(r.signer, "/relay/send", r.ts(301), r.body); },
                 "outside the allowed window"},
        AuthCase{"TimestampInMilliseconds",
                 [](Request& r) {
                     r.resign(r.signer, "/relay/send", std::to_string(r.now * 1000), r.body);
                 },
                 "outside the allowed window"},
        AuthCase{"TimestampWithSign",
                 [](Request& r) { r.resign(r.signer, "/relay/send", "+" + r.ts(0), r.body); },
                 "whole seconds"},
        AuthCase{"TimestampNotANumber",
                 [](Request& r) { r.resign(r.signer, "/relay/send", "soon", r.body); },
                 "whole seconds"},
        AuthCase{"BodyHashOfAnotherBody",
                 [](Request& r) {
                     r.resign(r.signer, "/relay/send", r.ts(0),
                              R"({"frame":"bye","mailboxId":"x"})");
                 },
                 "signature does not verify"},
        AuthCase{"SignedForAnotherPath",
                 [](Request& r) { r.resign(r.signer, "/relay/recv", r.ts(0), r.body); },
                 "signature does not verify"},
        AuthCase{"SignedByAnotherKey",
                 [](Request& r) { r.resign(r.other, "/relay/send", r.ts(0), r.body); },
                 "signature does not verify"},
        AuthCase{"TimestampChangedAfterSigning",
                 [](Request& r) { r.headers["X-Timestamp"] = r.ts(1); },
                 "signature does not verify"},
        AuthCase{"SignatureOf63Bytes",
                 [](Request& r) { r.headers["X-Signature"] = b64_of(63, 's'); },
                 "64-byte signature"},
        AuthCase{"SignatureAllZero",
                 [](Request& r) { r.headers["X-Signature"] = b64_of(64, '\0'); },
                 "signature does not verify"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST_F(RelayFixture, TimestampsAtTheEdgesOfTheWindowAreAccepted) {
    const std::string body = json{{"frame", "edge"}, {"mailboxId", kMailbox}}.dump();
    const std::int64_t now = clock_->now_ms() / 1000;
    for (std::int64_t offset : {-300, 300}) {
        RawRequest raw{"POST",
                       server_->url() + "/relay/send",
                       signed_headers(alice_, "/relay/send", std::to_string(now + offset), body),
                       body,
                       {}};
        EXPECT_EQ(http_request(raw).status, 200) << offset;
    }
}

}  // namespace
}  // namespace zilt::relay_server::testing

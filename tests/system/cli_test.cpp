// zilt-cli end to end: the real command table on the real Secret Service.
#include <gmock/gmock.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "testing/run_process.hpp"

using ::testing::StartsWith;
using zilt::test::run_process;

namespace {

zilt::test::ProcessResult cli(const std::string& cmd, const std::string& args = "",
                              const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv{ZILT_CLI_PATH, "invoke", cmd};
    if (!args.empty()) argv.push_back(args);
    return run_process(argv, env);
}

}  // namespace

class Cli : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(cli("reset_all").status, 0); }
    void TearDown() override { cli("reset_all"); }
};

TEST_F(Cli, StorageRoundTripsThroughTheSecretService) {
    EXPECT_EQ(cli("roster_load").out, "\"[]\"\n");
    EXPECT_EQ(cli("clip_group_load").out, "null\n");
    EXPECT_EQ(cli("roster_save", R"({"json":" [ {\"sessionId\":\"ab\"} ] "})").out, "null\n");
    EXPECT_EQ(cli("roster_load").out, "\" [ {\\\"sessionId\\\":\\\"ab\\\"} ] \"\n");
    EXPECT_EQ(cli("settings_save", R"({"next":{"theme":"dark"}})").status, 0);
    EXPECT_EQ(nlohmann::json::parse(cli("settings_load").out)["theme"], "dark");
    EXPECT_EQ(cli("reset_all").status, 0);
    EXPECT_EQ(cli("roster_load").out, "\"[]\"\n");
    EXPECT_EQ(nlohmann::json::parse(cli("settings_load").out)["theme"], "system");
}

TEST_F(Cli, FailuresPrintOneJsonLineOnStandardErrorWithStatusOne) {
    struct Case {
        const char* cmd;
        const char* args;
        const char* err_start;
    };
    const Case cases[] = {
        {"nope", "", "\"command nope not found\""},
        {"Device_Sign", "{}", "\"command Device_Sign not found\""},
        {"device_sign", "{}",
         "\"invalid args for command device_sign: missing argument payloadB64"},
        {"device_sign", R"({"payloadB64":"a"})",
         R"({"kind":"crypto","message":"crypto: bad payload: )"},
        {"roster_save", R"({"json":"[1,"})", R"({"kind":"other","message":"json: )"},
        {"device_sign", "not json", "\"json: JSON-ARGS is not valid JSON\""},
    };
    for (const auto& c : cases) {
        const auto r = cli(c.cmd, c.args);
        EXPECT_EQ(r.status, 1) << c.cmd;
        EXPECT_EQ(r.out, "") << c.cmd;
        EXPECT_THAT(r.err, StartsWith(c.err_start)) << c.cmd;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

TEST_F(Cli, NoSecretServiceIsAKeyringAccessError) {
    const auto r = cli("roster_load", "", {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"});
    EXPECT_EQ(r.status, 1);
    const auto err = nlohmann::json::parse(r.err);
    EXPECT_EQ(err["kind"], "keyring");
    EXPECT_THAT(err["message"].get<std::string>(),
                StartsWith("keyring: Couldn't access platform secure storage: "));
}

// An independent verifier: OpenSSL checks the Ed25519 signature over the public key zilt-cli
// reports.
TEST_F(Cli, SignaturesVerifyWithOpenssl) {
    const auto pub = nlohmann::json::parse(cli("device_public_key").out).get<std::string>();
    EXPECT_EQ(nlohmann::json::parse(cli("device_public_key").out), pub) << "the key is kept";
    const std::string message = "POST\n/relay/recv\n1765800000\n" + std::string(64, 'a');
    const auto sig_out =
        cli("device_sign", nlohmann::json{{"payloadB64", zilt::base64::encode(message)}}.dump());
    ASSERT_EQ(sig_out.status, 0) << sig_out.err;
    const auto sig =
        zilt::base64::decode(nlohmann::json::parse(sig_out.out).get<std::string>()).value();
    const auto raw_pub = zilt::base64::decode(pub).value();

    const auto dir =
        std::filesystem::temp_directory_path() / ("zilt-sig-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // SubjectPublicKeyInfo for Ed25519: a fixed 12-byte prefix and the raw key.
    std::string der("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12);
    der.append(raw_pub.begin(), raw_pub.end());
    std::ofstream(dir / "pub.der", std::ios::binary) << der;
    std::ofstream(dir / "msg", std::ios::binary) << message;
    std::ofstream(dir / "sig", std::ios::binary) << std::string(sig.begin(), sig.end());
    const auto verify = [&](const char* msg_file) {
        return run_process({"openssl", "pkeyutl", "-verify", "-pubin", "-inkey",
                            (dir / "pub.der").string(), "-keyform", "DER", "-rawin", "-in",
                            (dir / msg_file).string(), "-sigfile", (dir / "sig").string()});
    };
    const auto good = verify("msg");
    EXPECT_EQ(good.status, 0) << good.out << good.err;
    std::ofstream(dir / "other", std::ios::binary) << message << "x";
    EXPECT_NE(verify("other").status, 0);
    std::filesystem::remove_all(dir);
}

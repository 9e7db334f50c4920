// The program as other suites start it, its options, and TLS.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <regex>
#include <thread>

#include "relay_fixture.hpp"
#include "testing/relay_process.hpp"

namespace zilt::relay_server::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// zilt-relay with exactly `args`, for the tests of its start, its options and its ends;
// `max_files` set: the child's descriptor limit.
test::ChildProcess relay_with(std::vector<std::string> args, rlim_t max_files = 0) {
    args.insert(args.begin(), test::relay_program());
    return test::ChildProcess(args, {.keep_stderr = true, .max_files = max_files});
}

class ProcessTest : public ::testing::TestWithParam<int> {};

TEST_P(ProcessTest, PrintsItsUrlServesAndStopsCleanlyOnSignal) {
    auto relay = relay_with({"--port", "0", "--hold-ms", "30000"});
    const std::string line = relay.line().value_or("");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        line, m, std::regex(R"(zilt-relay listening on (http://127\.0\.0\.1:(\d+)))")))
        << line;
    ASSERT_NE(m[2], "0");

    Device device;
    const std::string body = json{{"frame", "hi"}, {"mailboxId", kMailbox}}.dump();
    const std::string ts = std::to_string(std::time(nullptr));
    HttpResult r = http_request({"POST",
                                 m[1].str() + "/relay/send",
                                 signed_headers(device, "/relay/send", ts, body),
                                 body,
                                 {}});
    EXPECT_EQ(r.body, R"({"seq":1})");

    // A receive held open when the signal arrives is answered, not cut off.
    const std::string recv = json{{"after", 1}, {"mailboxId", kMailbox}}.dump();
    RawRequest held{"POST",
                    m[1].str() + "/relay/recv",
                    signed_headers(device, "/relay/recv", ts, recv),
                    recv,
                    {}};
    auto pending = std::async(std::launch::async, [held] { return http_request(held); });
    std::this_thread::sleep_for(
        std::chrono::milliseconds(200));  // let it be held; a late arrival is answered too
    relay.signal(GetParam());
    EXPECT_EQ(pending.get().body, R"({"frames":[],"cursor":1})");
    EXPECT_EQ(relay.wait(), 0);
    EXPECT_EQ(relay.rest(), "");
}

TEST(ProcessLimits, OutOfDescriptorsItKeepsServingOnceSocketsCloseAndLogsLittle) {
    auto relay = relay_with({"--port", "0"}, 64);
    std::smatch m;
    const std::string line = relay.line().value_or("");
    ASSERT_TRUE(std::regex_match(
        line, m, std::regex(R"(zilt-relay listening on (http://127\.0\.0\.1:(\d+)))")))
        << line;
    const auto port = static_cast<unsigned short>(std::stoi(m[2]));

    Device device;
    auto list = [&] {
        const std::string body = json{{"groupId", kGroup}}.dump();
        const std::string ts = std::to_string(std::time(nullptr));
        return http_request({"POST",
                             m[1].str() + "/clip/list",
                             signed_headers(device, "/clip/list", ts, body),
                             body,
                             {}});
    };
    {
        std::vector<std::unique_ptr<IdleConnection>> flood;
        for (int i = 0; i < 200; ++i) flood.push_back(std::make_unique<IdleConnection>(port));
        // The relay holds what it can and closes the rest; it does not spin or lock up. Each close
        // is waited for until enough have come, however slowly a loaded machine delivers them.
        std::size_t closed = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (closed <= 100 && std::chrono::steady_clock::now() < deadline) {
            closed = 0;
            for (auto& c : flood) closed += c->closed_by_peer(std::chrono::milliseconds(5));
        }
        EXPECT_GT(closed, 100u);
    }
    // Served again once the flood's sockets are closed and the address's allowance refills.
    HttpResult r;
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         r.status != 200 && std::chrono::steady_clock::now() < deadline;) {
        r = list();
        if (r.status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(r.status, 200) << r.error;

    relay.signal(SIGTERM);
    EXPECT_EQ(relay.wait(), 0);
    const std::string err = relay.stderr_text();
    EXPECT_LE(std::count(err.begin(), err.end(), '\n'), 3) << err;
}

INSTANTIATE_TEST_SUITE_P(Signals, ProcessTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& test_case) {
                             return test_case.param == SIGTERM ? "SIGTERM" : "SIGINT";
                         });

TEST(ProcessOptions, BadOptionsGiveOneLineAndStatus2) {
    for (std::vector<std::string> args :
         std::vector<std::vector<std::string>>{{"--port", "70000"},
                                               {"--port", "http"},
                                               {"--port"},
                                               {"--hold-ms=-1"},
                                               {"--bogus", "1"},
                                               {"extra"},
                                               {"--tls-cert", "cert.pem"},
                                               {"--rate", "0"},
                                               {"--max-reading-bytes-per-address=4096"}}) {
        auto relay = relay_with(args);
        const int status = relay.wait();
        const std::string err = relay.stderr_text();
        EXPECT_EQ(status, 2) << args[0];
        EXPECT_EQ(err.rfind("zilt-relay: ", 0), 0u) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(relay.rest(), "");
    }
}

TEST(ProcessOptions, StartFailuresAreReportedWithStatus1) {
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"--listen", "localhost"},
             {"--tls-cert", "/nonexistent.pem", "--tls-key", "/nonexistent.pem"}}) {
        auto relay = relay_with(args);
        EXPECT_EQ(relay.wait(), 1) << args[1];
        EXPECT_EQ(relay.stderr_text().rfind("zilt-relay: ", 0), 0u);
    }
}

TEST(ProcessOptions, HelpDocumentsEveryOptionWithItsDefault) {
    auto relay = relay_with({"--help"});
    const std::string help = relay.rest();
    EXPECT_EQ(relay.wait(), 0);
    for (const char* option :
         {"--listen", "--port", "--tls-cert", "--tls-key", "--hold-ms", "--skew-secs",
          "--max-body-bytes", "--max-frame-bytes", "--max-frames-per-mailbox",
          "--max-items-per-group", "--rate", "--burst", "--item-ttl-secs", "--presence-ttl-secs",
          "--mailbox-ttl-secs", "--threads"}) {
        auto at = help.find("\n  " + std::string(option) + " ");
        ASSERT_NE(at, std::string::npos) << option;
        auto line_end = help.find("\n  --", at + 1);
        EXPECT_NE(help.substr(at, line_end - at).find("default"), std::string::npos) << option;
    }
}

TEST(Options, ValuesAreReadInBothSpellings) {
    ParsedOptions parsed =
        parse_options({"--port=0", "--listen", "::1", "--hold-ms", "250", "--rate=2.5"});
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(parsed.options->port, 0);
    EXPECT_EQ(parsed.options->listen, "::1");
    EXPECT_EQ(parsed.options->hold_ms, 250u);
    EXPECT_EQ(parsed.options->rate_per_sec, 2.5);
    EXPECT_EQ(relay_url(false, "::1", 3100), "http://[::1]:3100");
}

// Serves HTTPS with a throwaway self-signed certificate made by the openssl tool.
class TlsTest : public RelayFixture {
  protected:
    void configure(RelayOptions& options) override {
        dir_ = fs::temp_directory_path() / ("zilt-relay-tls-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        const std::string cmd =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
            "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
            (dir_ / "key.pem").string() + " -out " + (dir_ / "cert.pem").string() + " 2>/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        options.tls_cert = (dir_ / "cert.pem").string();
        options.tls_key = (dir_ / "key.pem").string();
        ca_file_ = options.tls_cert;
    }
    void TearDown() override {
        RelayFixture::TearDown();
        fs::remove_all(dir_);
    }
    fs::path dir_;
};

TEST_F(TlsTest, AnswersASignedRequestOverHttps) {
    ASSERT_EQ(server_->url().rfind("https://127.0.0.1:", 0), 0u);
    const std::string body = json{{"frame", "over tls"}, {"mailboxId", kMailbox}}.dump();
    RawRequest raw{"POST", server_->url() + "/relay/send",
                   signed_headers(alice_, "/relay/send", now_secs(), body), body,
                   (dir_ / "cert.pem").string()};
    HttpResult r = http_request(raw);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.body, R"({"seq":1})");

    raw.url = "http" + server_->url().substr(5) + "/relay/send";  // plain HTTP to a TLS port
    EXPECT_NE(http_request(raw).status, 200);
    EXPECT_EQ(frames_of(kMailbox, alice_).size(), 1u);
}

}  // namespace
}  // namespace zilt::relay_server::testing

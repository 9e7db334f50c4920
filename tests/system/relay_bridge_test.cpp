// zilt-bridge as other test suites use it: the start line, the token, the
// command table over HTTP with the real Secret Service, the event stream.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "testing/relay_process.hpp"
#include "testing/run_process.hpp"

using namespace std::chrono_literals;
using json = nlohmann::json;
using ::testing::HasSubstr;

namespace {

struct Http {
    // Stays 0 when no HTTP answer came, so a failed transfer cannot pass for any expected code.
    long status = 0;
    std::string body;
    // With exceptions off, a body that is not JSON gives a discarded value, and the comparison in
    // the test fails instead of the parser throwing.
    json doc() const { return json::parse(body, nullptr, false); }
};

// libcurl may call this several times for one body, so it appends. It must return the number of
// bytes it was given; any other number makes libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// GET when `body` is empty and the method is not forced, POST otherwise.
Http request(const std::string& url, const std::string& token, const std::string& method,
             const std::string& body = "") {
    CURL* h = curl_easy_init();
    curl_slist* headers = nullptr;
    // An empty token sends no Authorization header at all, which is a case of its own in the token
    // test.
    if (!token.empty())
        headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
    headers = curl_slist_append(headers, "Content-Type: application/json");
    // A header name with nothing after the colon removes it. Otherwise libcurl may send "Expect:
    // 100-continue" with a large body and pause for the server's go-ahead.
    headers = curl_slist_append(headers, "Expect:");
    Http out;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    // The body is sent for POST alone, so callers may pass one with GET and it is ignored. libcurl
    // does not copy it: `body` has to live until the transfer is done, which it does as a
    // parameter of this function.
    if (method == "POST") {
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &out.body);
    // Longer than the longest wait asked for in these tests, so the server's own timing decides
    // and this is only the last resort.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 70'000L);
    if (curl_easy_perform(h) == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    return out;
}

class Bridge {
  public:
    explicit Bridge(const std::string& service)
        : process_({ZILT_BRIDGE_PATH, "--service", service}) {
        const auto line = process_.line();
        static const std::regex start(
            "^zilt-bridge listening on (http://127\\.0\\.0\\.1:[0-9]+) token ([0-9a-f]{64})$");
        std::smatch m;
        if (!line || !std::regex_match(*line, m, start))
            throw std::runtime_error("bad start line: " + line.value_or("(none)"));
        url = m[1];
        token = m[2];
    }
    Http invoke(const std::string& cmd, const json& args = json::object()) {
        return request(url + "/invoke", token, "POST", json{{"cmd", cmd}, {"args", args}}.dump());
    }
    json value(const std::string& cmd, const json& args = json::object()) {
        const auto r = invoke(cmd, args).doc();
        EXPECT_EQ(r["ok"], true) << cmd << ": " << r.dump();
        return r["value"];
    }
    int stop() { return process_.stop(); }

    std::string url;
    std::string token;

  private:
    zilt::test::ChildProcess process_;
};

}  // namespace

class BridgeProcess : public ::testing::Test {
  protected:
    void TearDown() override {
        // Leave nothing in the session's keyring for later tests.
        bridge.invoke("reset_all");
    }
    // The process id keeps test runs that go on at the same time out of each other's keyring
    // entries. Must stay above `bridge`, which is constructed from it.
    const std::string service = "com.vudiririzere.desktop.test-bridge-" + std::to_string(getpid());
    Bridge bridge{service};
};

TEST(BridgeHelp, DescribesTheStartLineAndEndpoints) {
    const auto r = zilt::test::run_process({ZILT_BRIDGE_PATH, "--help"});
    EXPECT_EQ(r.status, 0);
    for (const char* s : {"zilt-bridge listening on http://127.0.0.1:PORT token TOKEN", "/invoke",
                          "/events", "/emit", "/app"})
        EXPECT_THAT(r.out, HasSubstr(s));
    // 70000 is above 65535, the highest port, and is refused as a usage error with exit status 2.
    EXPECT_EQ(zilt::test::run_process({ZILT_BRIDGE_PATH, "--port", "70000"}).status, 2);
}

TEST_F(BridgeProcess, EveryEndpointNeedsTheToken) {
    // The unknown path is in the list on purpose: without the token it answers 401 like the rest,
    // and the 404 appears only to a caller who has the token.
    const std::pair<const char*, const char*> endpoints[] = {{"/invoke", "POST"},
                                                             {"/emit", "POST"},
                                                             {"/events", "GET"},
                                                             {"/app", "GET"},
                                                             {"/nowhere", "GET"}};
    const std::string body = R"({"cmd":"device_public_key","event":"zilt://lock"})";
    for (const auto& [path, method] : endpoints) {
        // No token, an unrelated one, the right one with a character too many, and one of the
        // right length but shifted by one. The last two would get past a comparison of just the
        // beginning or just the length.
        for (const std::string& wrong : {std::string(), std::string("nope"), bridge.token + "0",
                                         bridge.token.substr(1) + "x"}) {
            const auto r = request(bridge.url + path, wrong, method, body);
            EXPECT_EQ(r.status, 401) << path << " with '" << wrong << "'";
        }
    }
    EXPECT_EQ(request(bridge.url + "/nowhere", bridge.token, "GET").status, 404);
    EXPECT_EQ(request(bridge.url + "/invoke", bridge.token, "GET").status, 405);
    EXPECT_EQ(request(bridge.url + "/app", bridge.token, "GET").doc(),
              (json{{"version", "1.0.0"}, {"visible", false}}));
}

TEST_F(BridgeProcess, CommandsAnswerWithValuesErrorsOrArgumentTexts) {
    const auto key = bridge.value("device_public_key");
    ASSERT_TRUE(key.is_string());
    EXPECT_EQ(key.get<std::string>().size(), 44u);

    // Errors come in two shapes. An unknown command and a wrong argument type answer with a plain
    // text, while a command that ran and failed answers with an object holding a `kind`, as the
    // cut-off JSON below shows.
    EXPECT_EQ(bridge.invoke("no_such_command").doc(),
              (json{{"ok", false}, {"error", "command no_such_command not found"}}));
    const auto bad = bridge.invoke("roster_save", {{"json", 5}}).doc();
    EXPECT_EQ(bad["ok"], false);
    EXPECT_TRUE(bad["error"].is_string());
    EXPECT_EQ(bridge.invoke("roster_save", {{"json", "[1,"}}).doc()["error"]["kind"], "other");
    // The page's table: signing with the device key is for a person's tools only.
    for (const char* tool_only : {"device_sign", "device_clear"})
        EXPECT_EQ(
            bridge.invoke(tool_only, {{"payloadB64", ""}}).doc(),
            (json{{"ok", false}, {"error", std::string("command ") + tool_only + " not found"}}));

    // Here the envelope itself is wrong: empty, not an object, cut off, `cmd` not a text, or `cmd`
    // missing. These get status 400, unlike failing commands, which are reported inside an answer
    // with "ok" false.
    for (const std::string body : {"", "[]", "{", R"({"cmd":5})", R"({"args":{}})"})
        EXPECT_EQ(request(bridge.url + "/invoke", bridge.token, "POST", body).status, 400) << body;
    // 9 MiB of blanks is 9,437,184 bytes. The 413 shows that the size is judged before the
    // content, which would have given 400.
    EXPECT_EQ(
        request(bridge.url + "/invoke", bridge.token, "POST", std::string(9 * 1024 * 1024, ' '))
            .status,
        413);
}

TEST_F(BridgeProcess, TheDeviceKeyLivesInTheSecretServiceAcrossRestarts) {
    const auto key = bridge.value("device_public_key");
    // A second process with the same service name while the first still runs: an equal key means
    // it was read from the keyring and not made for each process.
    Bridge again(service);
    EXPECT_EQ(again.value("device_public_key"), key);
    Bridge other(service + "-other");
    EXPECT_NE(other.value("device_public_key"), key);
    // The fixture clears its own service name only, so this second one has to be reset here.
    other.invoke("reset_all");
}

TEST_F(BridgeProcess, RelayCommandsReachARealRelayAndReportItsErrors) {
    zilt::test::RelayProcess relay({"--hold-ms", "200"});
    auto settings = bridge.value("settings_load");
    // The trailing slash is deliberate: the bridge must still build a working address from it.
    settings["relay_url"] = relay.url() + "/";
    bridge.value("settings_save", {{"next", settings}});
    const std::string box(64, '7');
    // The answer 1 is the frame's sequence number in a new mailbox, and reading after 0 returns
    // that frame with the cursor moved to 1.
    EXPECT_EQ(bridge.value("relay_send", {{"mailboxId", box}, {"frame", "via bridge"}}), 1);
    EXPECT_EQ(bridge.value("relay_recv", {{"mailboxId", box}, {"after", 0}}),
              json::parse(R"({"frames":[{"seq":1,"frame":"via bridge"}],"cursor":1})"));
    // The empty mailbox id is passed on and refused by the relay, so the error has kind "relay"
    // and carries the relay's own status 400.
    const auto refused = bridge.invoke("relay_send", {{"mailboxId", ""}, {"frame", "x"}}).doc();
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(refused["error"]["kind"], "relay");
    EXPECT_THAT(refused["error"]["message"].get<std::string>(), HasSubstr("relay: 400 "));
}

TEST_F(BridgeProcess, EmittedEventsReachWaitingAndLaterReaders) {
    // Without `after`, the answer tells the current position. The test counts from there, so
    // earlier events do not disturb it.
    const auto head = request(bridge.url + "/events", bridge.token, "GET").doc();
    ASSERT_TRUE(head["next"].is_number_unsigned());
    const auto start = head["next"].get<std::uint64_t>();

    // Written by the reader thread and read here only after join().
    Http waited;
    std::thread reader([&] {
        waited = request(bridge.url + "/events?after=" + std::to_string(start) + "&wait=20000",
                         bridge.token, "GET");
    });
    // Gives the reader time to be waiting when the event is sent. If it were late, it would still
    // get the event, because events are kept for later readers.
    std::this_thread::sleep_for(200ms);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(request(bridge.url + "/emit", bridge.token, "POST",
                      R"({"event":"zilt://view","payload":"settings"})")
                  .doc(),
              (json{{"ok", true}}));
    reader.join();
    // The reader asked to wait 20 s, so returning within 5 s means that the event woke it.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    // Ids follow the position: if `start` was 7, the event has id 8 and the next read goes on
    // after 8.
    EXPECT_EQ(waited.doc(), json::parse(R"({"events":[{"id":)" + std::to_string(start + 1) +
                                        R"(,"event":"zilt://view","payload":"settings"}],"next":)" +
                                        std::to_string(start + 1) + "}"));

    // A later reader from the same position still gets it; a reader past it waits and times out
    // empty.
    EXPECT_EQ(request(bridge.url + "/events?after=" + std::to_string(start) + "&wait=0",
                      bridge.token, "GET")
                  .doc()["events"]
                  .size(),
              1u);
    // Already past the event, so the 100 ms run out and the answer is an empty list, not an error.
    const auto empty =
        request(bridge.url + "/events?after=" + std::to_string(start + 1) + "&wait=100",
                bridge.token, "GET");
    EXPECT_EQ(empty.doc()["events"], json::array());
    EXPECT_EQ(request(bridge.url + "/events?after=x", bridge.token, "GET").status, 400);
}

TEST_F(BridgeProcess, StopsAtOnceOnSigtermEvenWithARelayCallInFlight) {
    // The relay holds a read for 30 s, ten times the 3 s allowed for stopping, so a bridge that
    // waited for the call to finish would fail.
    zilt::test::RelayProcess relay({"--hold-ms", "30000"});
    auto settings = bridge.value("settings_load");
    settings["relay_url"] = relay.url();
    bridge.value("settings_save", {{"next", settings}});
    bridge.invoke("device_public_key");
    // The answer is ignored, since the connection may be cut when the bridge stops.
    std::thread held([&] {
        request(bridge.url + "/invoke", bridge.token, "POST",
                json{{"cmd", "relay_recv"},
                     {"args", {{"mailboxId", std::string(64, '8')}, {"after", 0}}}}
                    .dump());
    });
    // Time for the relay call to get under way; stopping an idle bridge would not test this.
    std::this_thread::sleep_for(300ms);
    // Done here because after the stop the fixture's own reset no longer reaches a bridge.
    bridge.invoke("reset_all");
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(bridge.stop(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    // Needed before the function returns: destroying a thread that is still joinable ends the
    // program, and this one uses locals by reference.
    held.join();
}

namespace {

// A keep-alive connection of someone without the token: one request, its
// answer read, and then the connection left open.
class StrangerConnection {
  public:
    explicit StrangerConnection(const std::string& url) {
        const auto port = std::stoi(url.substr(url.rfind(':') + 1));
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // On a failure here or below the answer stays empty, and the caller's check for a 401 then
        // fails.
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
        // Asks to keep the connection although the token is wrong, so that closing it is left to
        // the bridge.
        const std::string req =
            "GET /app HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer nope\r\nConnection: "
            "keep-alive\r\n\r\n";
        if (::send(fd_, req.data(), req.size(), 0) != static_cast<ssize_t>(req.size())) return;
        char buf[512];
        // One read is enough, as the test looks only at the status line at the start.
        const auto n = ::recv(fd_, buf, sizeof buf, 0);
        if (n > 0) answer_ = std::string(buf, static_cast<std::size_t>(n));
    }
    // The client's end stays open until here, which is what lets a test pile up connections.
    ~StrangerConnection() { ::close(fd_); }
    const std::string& answer() const { return answer_; }

  private:
    int fd_ = -1;
    std::string answer_;
};

}  // namespace

// Strangers on the port must not use up the connections the client needs: a
// wrong token ends the connection, and only connections that presented the
// token count against the cap of 64.
TEST_F(BridgeProcess, ConnectionsWithoutTheTokenDoNotLockTheClientOut) {
    // Holds every connection open until the end of the test. They are kept by pointer because a
    // copied object would close the same descriptor twice.
    std::vector<std::unique_ptr<StrangerConnection>> strangers;
    // 80 is more than the cap of 64, so if these connections counted, the later ones and the
    // client's own request would be turned away.
    for (int i = 0; i < 80; ++i) {
        strangers.push_back(std::make_unique<StrangerConnection>(bridge.url));
        EXPECT_THAT(strangers.back()->answer(), testing::StartsWith("HTTP/1.1 401")) << i;
    }
    EXPECT_EQ(request(bridge.url + "/app", bridge.token, "GET").status, 200)
        << "locked out by strangers";
}

TEST(BridgeDefaults, KeepsItsSecretsApartFromTheDesktopApp) {
    const auto r = zilt::test::run_process({ZILT_BRIDGE_PATH, "--help"});
    // Read from the help text, so the real default entries in the keyring are not touched.
    EXPECT_THAT(r.out, HasSubstr("default com.vudiririzere.desktop.zilt-bridge"));
    EXPECT_THAT(r.out, HasSubstr("development tool"));
}

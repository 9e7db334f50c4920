// The relay client against a scripted HTTP stub: wire format, retries, time
// limits, log lines and what each command makes of odd answers.
#include <gmock/gmock.h>
#include <sodium.h>

#include <fstream>
#include <map>
#include <mutex>

#include "base/base64.hpp"
#include "lib/settings.hpp"
#include "relay/relay_commands.hpp"
#include "support/core_fixture.hpp"
#include "support/eventually.hpp"
#include "support/stub_http.hpp"

using namespace zilt;
using namespace std::chrono_literals;
using test::StubHttp;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Independent of the client's own helpers: the text the relay must verify.
std::string expected_canonical(const std::string& path, const std::string& ts,
                               const std::string& body) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(body.data()), body.size());
    // Two hex digits per digest byte plus the terminator that sodium_bin2hex writes, which lets
    // the array be appended as a C string.
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return "POST\n" + path + "\n" + ts + "\n" + hex;
}

// Rebuilds the signed text from what arrived on the wire and checks it with the key sent along.
// The path is a parameter and not read from the request, because the target may carry a base path
// that is not part of the signature.
bool signature_verifies(const StubHttp::Request& r, const std::string& path) {
    auto pk = base64::decode(r.header("X-Device-Pubkey"));
    auto sig = base64::decode(r.header("X-Signature"));
    // The verify call takes bare pointers and reads 32 and 64 bytes from them, so the lengths have
    // to be checked first.
    if (!pk || !sig || pk.value().size() != 32 || sig.value().size() != 64) return false;
    const auto text = expected_canonical(path, r.header("X-Timestamp"), r.body);
    return crypto_sign_verify_detached(sig.value().data(),
                                       reinterpret_cast<const unsigned char*>(text.data()),
                                       text.size(), pk.value().data()) == 0;
}

}  // namespace

// Runs the relay commands through the real client against a local HTTP stub. The stored settings
// point at the stub, log lines are collected in memory, and the stub records the requests, so a
// test can compare the command's result, the traffic and the log for the same call.
class RelayClientStub : public test::CoreFixture {
  protected:
    StubHttp stub;

    void SetUp() override {
        set_relay_url(stub.url());
        configure();
    }

    // Re-registers the commands with short waits and a recording log.
    void configure(const std::function<void(relay::RelayClientConfig&)>& edit = {}) {
        relay::RelayClientConfig c;
        c.retry_pause = 100ms;
        c.log = [this](const std::string& line) {
            std::lock_guard lock(log_mutex_);
            log_lines_.push_back(line);
        };
        // Runs after the defaults above, so a test can replace any of them, and before the
        // commands are registered with the result.
        if (edit) edit(c);
        add_relay_commands(core, c);
    }

    // Stores the URL in the settings kept in the keychain. Commands look it up when they run, so a
    // test may change it between calls without registering them again. The assertion ends just
    // this helper, not the test that called it.
    void set_relay_url(const std::string& url) {
        auto s = Settings::defaults();
        s.relay_url = url;
        ASSERT_TRUE(save_settings(core.keychain, s).ok());
    }

    // Returns a copy made under the lock, so callers can walk the lines while the client may still
    // be logging.
    std::vector<std::string> logs() {
        std::lock_guard lock(log_mutex_);
        return log_lines_;
    }

    ordered_json send_args() { return {{"mailboxId", "m1"}, {"frame", "F"}}; }

  private:
    std::mutex log_mutex_;
    std::vector<std::string> log_lines_;
};

TEST_F(RelayClientStub, EachCommandPostsItsExactBodyToItsPathSignedWithTheDeviceKey) {
    struct Case {
        const char* cmd;
        nlohmann::json args;
        const char* path;
        std::string body;
        std::string answer;
        ordered_json result;
    };
    // Bodies have sorted keys whatever order the arguments came in, and clip_put sends the item
    // itself as the body, without a wrapper. A waiting clip_list always carries newest, filled
    // with an empty string when the caller gave none. Results are unwrapped: the sequence number,
    // the count or the items array, and null for the commands that ignore the answer's text.
    const Case cases[] = {
        {"relay_send",
         {{"mailboxId", "m1"}, {"frame", "F"}},
         "/relay/send",
         R"({"frame":"F","mailboxId":"m1"})",
         R"({"seq":7})",
         7},
        {"relay_recv",
         {{"mailboxId", "m1"}, {"after", 3}},
         "/relay/recv",
         R"({"after":3,"mailboxId":"m1"})",
         R"({"frames":[],"cursor":3})",
         ordered_json::parse(R"({"frames":[],"cursor":3})")},
        {"relay_close",
         {{"mailboxId", "m1"}},
         "/relay/close",
         R"({"mailboxId":"m1"})",
         "closed",
         nullptr},
        {"clip_presence",
         {{"groupId", "g"}, {"on", true}},
         "/clip/presence",
         R"({"groupId":"g","on":true})",
         R"({"onCount":2})",
         2},
        {"clip_put",
         {{"item", nlohmann::json::parse(
                       R"({"v":1,"nonce":"n","meta":{"z":0,"Y":[{"b":2,"a":1}]},"ct":"c"})")}},
         "/clip/put",
         R"({"ct":"c","meta":{"Y":[{"a":1,"b":2}],"z":0},"nonce":"n","v":1})",
         "",
         nullptr},
        {"clip_list",
         {{"groupId", "g"}},
         "/clip/list",
         R"({"groupId":"g"})",
         R"({"items":[{"id":"x"}]})",
         ordered_json::parse(R"([{"id":"x"}])")},
        {"clip_list",
         {{"groupId", "g"}, {"wait", true}, {"newest", "d-1"}},
         "/clip/list",
         R"({"groupId":"g","newest":"d-1","wait":true})",
         R"({"items":[]})",
         ordered_json::array()},
        {"clip_list",
         {{"groupId", "g"}, {"wait", true}},
         "/clip/list",
         R"({"groupId":"g","newest":"","wait":true})",
         R"({"items":[]})",
         ordered_json::array()},
        // Not waiting: the body older relays know, whatever else was passed.
        {"clip_list",
         {{"groupId", "h"}, {"wait", false}, {"newest", "d-1"}},
         "/clip/list",
         R"({"groupId":"h"})",
         R"({"items":[]})",
         ordered_json::array()},
    };
    // Asked for through its own command, so the header check below shows that requests carry the
    // same key the application reports.
    const auto public_key = ok("device_public_key").get<std::string>();
    const auto now = std::chrono::system_clock::time_point(1'700'000'123s);
    // A fixed clock makes the timestamp header predictable: it holds whole seconds since the
    // epoch, here 1700000123.
    configure([&](auto& c) { c.now = [now] { return now; }; });

    std::size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        stub.script({{200, c.answer}});
        EXPECT_EQ(ok(c.cmd, c.args), c.result);
        const auto requests = stub.requests();
        // The stub keeps its requests across rows, so the total must grow by exactly one per
        // command; a retry after success would show up here.
        ASSERT_EQ(requests.size(), ++seen);
        const auto& r = requests.back();
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.target, c.path);
        EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(r.header("X-Device-Pubkey"), public_key);
        EXPECT_EQ(r.header("X-Timestamp"), "1700000123");
        EXPECT_TRUE(signature_verifies(r, c.path));
    }
    EXPECT_TRUE(logs().empty()) << "successful requests log nothing";
}

// The wire's list of routes (relay_wire/testdata/wire_names.json), which the relay and the
// TypeScript peers are checked against too: each command posts the listed body to its path,
// takes an answer of the listed shape and has the listed time limit.
TEST_F(RelayClientStub, EachCommandSpeaksItsRouteAsTheWireListSpellsIt) {
    std::ifstream file(ZILT_WIRE_NAMES);
    ASSERT_TRUE(file) << ZILT_WIRE_NAMES;
    const auto routes = nlohmann::json::parse(file)["routes"];
    const relay::RelayClientConfig::Limits limits;
    const std::map<std::string, std::pair<const char*, std::chrono::milliseconds>> commands = {
        {"/relay/send", {"relay_send", limits.send}},
        {"/relay/recv", {"relay_recv", limits.recv}},
        {"/relay/close", {"relay_close", limits.close}},
        {"/clip/presence", {"clip_presence", limits.presence}},
        {"/clip/put", {"clip_put", limits.put}},
        {"/clip/list", {"clip_list", limits.list}},
    };
    std::size_t listed = 0;
    for (const auto& route : routes) {
        const std::string path = route["path"];
        SCOPED_TRACE(path);
        const auto command = commands.find(path);
        ASSERT_NE(command, commands.end()) << "no command posts to this route";
        ++listed;
        EXPECT_EQ(command->second.second.count(), route["clientLimitMs"].get<long long>());
        if (route.contains("heldClientLimitMs")) {
            EXPECT_EQ(limits.held_list.count(), route["heldClientLimitMs"].get<long long>());
        }
        nlohmann::json body = route["body"];
        if (route.contains("optional")) body.update(route["optional"]);
        // A put passes the item through as given; the others take the body's fields.
        const nlohmann::json args = path == "/clip/put" ? nlohmann::json{{"item", body}} : body;
        stub.script({{200, route["answer"].dump()}});
        ok(command->second.first, args);
        ASSERT_FALSE(stub.requests().empty());
        const auto r = stub.requests().back();
        EXPECT_EQ(r.target, path);
        EXPECT_EQ(nlohmann::json::parse(r.body), body);
    }
    EXPECT_EQ(listed, commands.size()) << "a command's route is missing from the list";
}

TEST_F(RelayClientStub, TheFourHeadersComeInOrder) {
    stub.script({{200, R"({"seq":1})"}});
    ok("relay_send", send_args());
    const auto request = stub.requests().at(0);
    std::vector<std::string> ours;
    // The HTTP layer may add headers of its own, so only Content-Type and the X- ones are
    // collected, in the order they were sent.
    for (const auto& [name, value] : request.headers)
        if (name == "Content-Type" || name.rfind("X-", 0) == 0) ours.push_back(name + ": " + value);
    ASSERT_EQ(ours.size(), 4u);
    EXPECT_EQ(ours[0], "Content-Type: application/json");
    EXPECT_THAT(ours[1], StartsWith("X-Device-Pubkey: "));
    EXPECT_THAT(ours[2], StartsWith("X-Timestamp: "));
    EXPECT_THAT(ours[3], StartsWith("X-Signature: "));
    // With Expect: 100-continue a client may hold the body back until the server agrees, which
    // would add a delay to each call.
    EXPECT_EQ(request.header("Expect"), "");
}

TEST_F(RelayClientStub, NonServerErrorStatusesAreFinalAfterOneAttempt) {
    // Statuses in the 400 range are not retried, 429 included. For 401 the detail is "401 nope:
    // 401", and the same text follows "relay: " in the error and the arrow in the log.
    for (int status : {401, 404, 413, 429}) {
        SCOPED_TRACE(status);
        // Requests and log lines pile up over the loop, so each round compares against the counts
        // taken at its start.
        const auto before = stub.requests().size();
        const auto log_before = logs().size();
        stub.script({{status, "nope: " + std::to_string(status)}});
        const auto err = failed("relay_send", send_args());
        const auto detail = std::to_string(status) + " nope: " + std::to_string(status);
        EXPECT_EQ(err, (ordered_json{{"kind", "relay"}, {"message", "relay: " + detail}}));
        EXPECT_EQ(stub.requests().size(), before + 1);
        ASSERT_EQ(logs().size(), log_before + 1);
        EXPECT_EQ(logs().back(), "[zilt] relay /relay/send -> " + detail);
    }
}

TEST_F(RelayClientStub, ServerErrorIsTriedOnceMoreAfterThePauseWithANewSignature) {
    // Each reading of the clock moves it on by one second. The timestamps expected below, ending
    // in 0 and 1, therefore also show that an attempt reads the clock once. The counter is shared
    // with the callback and atomic, so it may be read from another thread.
    auto tick = std::make_shared<std::atomic<int>>(0);
    configure([&](auto& c) {
        c.now = [tick] {
            return std::chrono::system_clock::time_point(
                std::chrono::seconds(1'700'000'000 + (*tick)++));
        };
    });
    stub.script({{503, "busy"}, {200, R"({"seq":4})"}});
    EXPECT_EQ(ok("relay_send", send_args()), 4);

    const auto r = stub.requests();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_GE(r[1].at - r[0].at, 100ms);
    EXPECT_LT(r[1].at - r[0].at, 600ms) << "the configured pause replaces the default";
    // The retry repeats the same body but signs again. The timestamp is part of the signed text,
    // so a new time means a new signature, and both must verify.
    EXPECT_EQ(r[0].body, r[1].body);
    EXPECT_EQ(r[0].header("X-Timestamp"), "1700000000");
    EXPECT_EQ(r[1].header("X-Timestamp"), "1700000001");
    EXPECT_NE(r[0].header("X-Signature"), r[1].header("X-Signature"));
    EXPECT_TRUE(signature_verifies(r[0], "/relay/send"));
    EXPECT_TRUE(signature_verifies(r[1], "/relay/send"));
    // The failed first attempt is logged even though the command as a whole succeeds; the second
    // attempt adds nothing.
    EXPECT_EQ(logs(), std::vector<std::string>{"[zilt] relay /relay/send -> 503 busy"});
}

TEST_F(RelayClientStub, TwoServerErrorsFailWithTheLastAfterTheDefaultPause) {
    configure([](auto& c) { c.retry_pause = 600ms; });
    // Both answers are server errors, so the single retry is used up. The caller sees the second
    // error, while the log keeps the two of them in order.
    stub.script({{500, "first"}, {502, "second"}});
    EXPECT_EQ(failed("clip_list", {{"groupId", "g"}}),
              (ordered_json{{"kind", "relay"}, {"message", "relay: 502 second"}}));
    const auto r = stub.requests();
    ASSERT_EQ(r.size(), 2u);
    // Measured between the arrivals at the stub, so the gap includes the whole pause.
    EXPECT_GE(r[1].at - r[0].at, 600ms);
    EXPECT_EQ(logs(), (std::vector<std::string>{"[zilt] relay /clip/list -> 500 first",
                                                "[zilt] relay /clip/list -> 502 second"}));
}

TEST_F(RelayClientStub, EachAttemptIsCutAtTheEndpointLimit) {
    configure([](auto& c) { c.limits.recv = 200ms; });
    stub.fallback({200, R"({"frames":[],"cursor":0})", 3s});
    const auto start = std::chrono::steady_clock::now();
    const auto err = failed("relay_recv", {{"mailboxId", "m"}, {"after", 0}});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(err["kind"], "relay");
    EXPECT_THAT(err["message"].get<std::string>(), StartsWith("relay: "));
    EXPECT_THAT(err["message"].get<std::string>(), HasSubstr("timed out"));
    const auto lines = logs();
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines)
        EXPECT_THAT(line, StartsWith("[zilt] relay /relay/recv send error: "));
    // The client gave up on the second attempt after its limit; a slow stub (under a sanitizer)
    // may still be reading it.
    EXPECT_TRUE(test::eventually([&] { return stub.requests().size() == 2u; }))
        << stub.requests().size() << " requests seen";
}

TEST_F(RelayClientStub, AHeldListingHasItsOwnLimitAndAPlainOneKeepsItsShortOne) {
    configure([](auto& c) {
        c.limits.list = 200ms;
        c.limits.held_list = 5s;
    });
    // The 600 ms delay lies between the two limits: the waiting call has 5 s and gets its answer,
    // the plain one is cut at 200 ms. If both shared one limit, one of the two checks would fail.
    stub.fallback({200, R"({"items":[]})", 600ms});
    EXPECT_EQ(ok("clip_list", {{"groupId", "g"}, {"wait", true}, {"newest", ""}}),
              ordered_json::array());
    const auto err = failed("clip_list", {{"groupId", "g"}});
    EXPECT_THAT(err["message"].get<std::string>(), HasSubstr("timed out"));
}

TEST_F(RelayClientStub, AnswersAreShapedOrRejectedPerCommand) {
    struct Case {
        const char* cmd;
        std::string answer;
        std::optional<ordered_json> result;  // else unreadable, with this detail in the log
        const char* detail = "";
    };
    const Case cases[] = {
        {"relay_send", "", std::nullopt, ""},
        {"relay_send", "not json", std::nullopt, "parse error"},
        {"relay_send", "{}", std::nullopt, "no seq in response"},
        {"relay_send", R"({"seq":-1})", std::nullopt, "no seq in response"},
        {"relay_send", R"({"seq":2.0})", std::nullopt, "no seq in response"},
        {"relay_send", R"({"seq":"3"})", std::nullopt, "no seq in response"},
        {"relay_send", "[1]", std::nullopt, "no seq in response"},
        {"relay_send", R"({"seq":18446744073709551615,"x":1})",
         ordered_json(18446744073709551615ull)},
        {"relay_recv", "", std::nullopt, ""},
        {"relay_recv",
         "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
         std::nullopt, "answer nested deeper than 32 levels"},
        {"relay_recv", "{}", std::nullopt, "missing field frames"},
        {"relay_recv", R"({"frames":[{"frame":"a"}],"cursor":1})", std::nullopt, ""},
        {"relay_recv", R"({"frames":[{"seq":1,"frame":"a"}],"cursor":-1})", std::nullopt, ""},
        {"relay_recv", R"({"frames":[{"seq":1,"frame":2}],"cursor":1})", std::nullopt, ""},
        {"relay_recv", R"({"extra":0,"cursor":2,"frames":[{"frame":"a","at":5,"seq":2}]})",
         ordered_json::parse(R"({"frames":[{"seq":2,"frame":"a"}],"cursor":2})")},
        {"clip_presence", "garbage", std::nullopt, ""},
        {"clip_presence", R"({"onCount":3})", ordered_json(3)},
        {"clip_presence", R"({"onCount":2.5})", ordered_json(0)},
        {"clip_presence", R"({"onCount":-1})", ordered_json(0)},
        {"clip_presence", R"({"onCount":"2"})", ordered_json(0)},
        {"clip_presence", "{}", ordered_json(0)},
        {"clip_list", "{}", ordered_json::array()},
        {"clip_list", "{", std::nullopt, ""},
        {"clip_list", R"({"items":[{"z":1,"a":2}]})", ordered_json::parse(R"([{"z":1,"a":2}])")},
        {"relay_close", "garbage", ordered_json(nullptr)},
        {"clip_put", "", ordered_json(nullptr)},
    };
    auto args = [](const std::string& cmd) -> nlohmann::json {
        if (cmd == "relay_send") return {{"mailboxId", "m"}, {"frame", "f"}};
        if (cmd == "relay_recv") return {{"mailboxId", "m"}, {"after", 0}};
        if (cmd == "relay_close") return {{"mailboxId", "m"}};
        if (cmd == "clip_put") return {{"item", {{"a", 1}}}};
        if (cmd == "clip_presence") return {{"groupId", "g"}, {"on", false}};
        return {{"groupId", "g"}};
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cmd) + " answered " + c.answer);
        const auto logged_before = logs().size();
        stub.script({{200, c.answer}});
        const auto reply = invoke(c.cmd, args(c.cmd));
        if (c.result) {
            ASSERT_EQ(reply.kind, InvokeReply::Kind::ok) << reply.value.dump();
            EXPECT_EQ(reply.value.dump(), c.result->dump()) << "key order counts";
            EXPECT_EQ(logs().size(), logged_before);
        } else {
            // The person reads one plain sentence, never the parser's words; the log keeps them.
            ASSERT_EQ(reply.kind, InvokeReply::Kind::failed);
            EXPECT_EQ(
                reply.value.dump(),
                R"({"kind":"relay","message":"relay: the relay's answer could not be read"})");
            const auto lines = logs();
            ASSERT_EQ(lines.size(), logged_before + 1);
            EXPECT_THAT(lines.back(), StartsWith("[zilt] relay /"));
            EXPECT_THAT(lines.back(), HasSubstr(" answer could not be read: "));
            EXPECT_THAT(lines.back(), HasSubstr(c.detail));
        }
    }
}

TEST_F(RelayClientStub, AnswerBytesThatAreNotUtf8ReachErrorAndLogAsReplacementCharacters) {
    // The stray byte FF is replaced by U+FFFD, bytes EF BF BD. The error is passed on as JSON,
    // which has to be valid UTF-8.
    stub.script({{401, "bad \xFF key"}});
    EXPECT_EQ(failed("relay_close", {{"mailboxId", "m"}})["message"],
              "relay: 401 bad \xEF\xBF\xBD key");
    EXPECT_EQ(logs(),
              std::vector<std::string>{"[zilt] relay /relay/close -> 401 bad \xEF\xBF\xBD key"});
}

TEST_F(RelayClientStub, TrailingSlashesAndABasePathShapeTheUrlButNotTheSignedPath) {
    // Trailing slashes go before the endpoint path is appended, so "/base//" gives
    // "/base/relay/send" with no doubled slash. The signature covers "/relay/send" alone, so a
    // relay reached under a prefix can verify it without knowing the prefix.
    const std::pair<std::string, std::string> cases[] = {
        {"/", "/relay/send"},
        {"///", "/relay/send"},
        {"/base", "/base/relay/send"},
        {"/base//", "/base/relay/send"},
    };
    for (const auto& [suffix, target] : cases) {
        SCOPED_TRACE(suffix);
        set_relay_url(stub.url() + suffix);
        stub.script({{200, R"({"seq":1})"}});
        ok("relay_send", send_args());
        const auto r = stub.requests().back();
        EXPECT_EQ(r.target, target);
        EXPECT_TRUE(signature_verifies(r, "/relay/send"));
    }
}

TEST_F(RelayClientStub, AnUnusableRelayUrlFailsAfterTwoAttemptsWithTwoLogLines) {
    // A URL that cannot be used is treated like a connection that failed: it is tried twice,
    // logged twice and reported as a relay error. The range covers empty text, malformed text and
    // schemes other than http and https.
    for (const std::string url :
         {"", "not a url", "http://[::1", "file:///etc/passwd", "ftp://127.0.0.1/"}) {
        SCOPED_TRACE(url);
        set_relay_url(url);
        const auto before = logs().size();
        const auto err = failed("clip_presence", {{"groupId", "g"}, {"on", true}});
        EXPECT_EQ(err["kind"], "relay");
        const auto lines = logs();
        ASSERT_EQ(lines.size(), before + 2);
        for (std::size_t i = before; i < lines.size(); ++i)
            EXPECT_THAT(lines[i], StartsWith("[zilt] relay /clip/presence send error: "));
        // The error repeats what the last log line says after its prefix, so the two can be
        // matched up when looking into a report.
        EXPECT_EQ(err["message"],
                  "relay: " + lines.back().substr(
                                  std::string("[zilt] relay /clip/presence send error: ").size()));
    }
    EXPECT_TRUE(stub.requests().empty());
}

TEST_F(RelayClientStub, AnUnavailableDeviceKeyFailsAtOnceWithoutARequest) {
    // The key is needed to sign, so it is fetched before anything is sent. Its failure keeps the
    // kind "keyring", is not retried and leaves no line in the relay log.
    fakes.secrets.fail(fake::FakeSecretStore::Op::get, entry::kDeviceIdentity,
                       "Couldn't access platform secure storage: locked");
    EXPECT_EQ(
        failed("relay_send", send_args()),
        (ordered_json{{"kind", "keyring"},
                      {"message", "keyring: Couldn't access platform secure storage: locked"}}));
    EXPECT_TRUE(stub.requests().empty());
    EXPECT_TRUE(logs().empty());
}

TEST_F(RelayClientStub, CallsRunAsOverlappingTasks) {
    stub.fallback({200, R"({"frames":[],"cursor":0})", 1000ms});
    // Sized once and not resized afterwards, because each callback holds a reference to its slot.
    std::vector<std::optional<InvokeReply>> replies(2);
    const auto start = std::chrono::steady_clock::now();
    for (auto& slot : replies)
        core.commands.invoke("relay_recv", {{"mailboxId", "m"}, {"after", 0}},
                             [&slot](InvokeReply r) { slot = std::move(r); });
    // Runs the main thread's queue until both callbacks have fired, for at most 5 s. On a timeout
    // a slot stays empty, which the assertion in the loop below catches before the reply is read.
    fakes.main_thread.run_until([&] { return replies[0] && replies[1]; }, 5s);
    // Each answer takes 1000 ms, so calls made in turn could not finish under 2000 ms; 1900 ms
    // leaves overlapping ones ample room.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1900ms)
        << "one after the other would take 2 s";
    for (const auto& r : replies) {
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->kind, InvokeReply::Kind::ok);
    }
}

TEST_F(RelayClientStub, ArgumentsOfTheWrongTypeAreRefusedBeforeAnyRequest) {
    // Covers missing arguments as well as wrong types. A wrong newest is refused when wait is
    // true. The outcome is "invalid", which is distinct from "failed": the command never gets as
    // far as running.
    const std::pair<const char*, nlohmann::json> cases[] = {
        {"relay_send", {{"mailboxId", "m"}}},
        {"relay_recv", {{"mailboxId", "m"}, {"after", -1}}},
        {"relay_recv", {{"mailboxId", "m"}, {"after", 1.5}}},
        {"clip_presence", {{"groupId", "g"}, {"on", "yes"}}},
        {"clip_put", nlohmann::json::object()},
        {"clip_list", {{"groupId", 5}}},
        {"clip_list", {{"groupId", "g"}, {"wait", "yes"}}},
        {"clip_list", {{"groupId", "g"}, {"wait", true}, {"newest", 5}}},
    };
    for (const auto& [cmd, args] : cases)
        EXPECT_EQ(invoke(cmd, args).kind, InvokeReply::Kind::invalid) << cmd;
    EXPECT_TRUE(stub.requests().empty());
}

// A relay (or anyone between a plain-http relay and us) that answers to harm the client.
TEST_F(RelayClientStub, HostileAnswersEndInCleanErrors) {
    const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
    struct Case {
        const char* name;
        const char* cmd;
        int status;
        std::string answer;
        const char* message_start;
    };
    const Case cases[] = {
        {"nested arrays as a listing", "clip_list", 200, R"({"items":)" + deep + "}",
         "relay: the relay's answer could not be read"},
        {"nested arrays as a receive", "relay_recv", 200, deep,
         "relay: the relay's answer could not be read"},
        {"nested inside a string is text", "relay_send", 200,
         R"({"seq":1,"x":")" + std::string(1000, '[') + "\"}", ""},
        {"70 MB listing", "clip_list", 200, std::string(70'000'000, ' '),
         "relay: answer larger than 67108864 bytes"},
        {"50 MB receive", "relay_recv", 200, std::string(50'000'000, ' '),
         "relay: answer larger than 8388608 bytes"},
        {"a presence answer past its cap", "clip_presence", 200, std::string(70'000, ' '),
         "relay: answer larger than"},
        {"50 MB error text", "relay_close", 400, std::string(50'000'000, 'e'),
         "relay: answer larger than"},
    };
    auto args = [](const std::string& cmd) -> nlohmann::json {
        if (cmd == "relay_send") return {{"mailboxId", "m"}, {"frame", "f"}};
        if (cmd == "relay_recv") return {{"mailboxId", "m"}, {"after", 0}};
        if (cmd == "relay_close") return {{"mailboxId", "m"}};
        if (cmd == "clip_presence") return {{"groupId", "g"}, {"on", true}};
        return {{"groupId", "g"}};
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stub.script({{c.status, c.answer}, {c.status, c.answer}});
        const auto reply = invoke(c.cmd, args(c.cmd));
        if (!*c.message_start) {
            EXPECT_EQ(reply.kind, InvokeReply::Kind::ok);
            continue;
        }
        ASSERT_EQ(reply.kind, InvokeReply::Kind::failed);
        EXPECT_THAT(reply.value["message"].get<std::string>(), StartsWith(c.message_start));
    }
    for (const auto& line : logs()) EXPECT_LT(line.size(), 400u);
}

TEST_F(RelayClientStub, RelayTextsReachErrorsAndLogsEscapedAndCut) {
    stub.script({{403, "no\x1b[2J\r\nforged log line\xe2\x80\xae" + std::string(1000, 'x')}});
    const auto err = failed("relay_close", {{"mailboxId", "m"}});
    const std::string message = err["message"];
    EXPECT_THAT(
        message,
        StartsWith("relay: 403 no\\u{001B}[2J\\u{000D}\\u{000A}forged log line\\u{202E}xxx"));
    EXPECT_LT(message.size(), 400u);
    // The bytes are the ellipsis character U+2026, which marks that the text was cut.
    EXPECT_THAT(message, ::testing::EndsWith("\xE2\x80\xA6"));
    ASSERT_EQ(logs().size(), 1u);
    EXPECT_EQ(logs()[0],
              "[zilt] relay /relay/close -> " + message.substr(std::string("relay: ").size()));
}

TEST_F(RelayClientStub, PlainHttpIsRefusedForAnyHostButLoopback) {
    struct Case {
        std::string url;
        bool refused;
    };
    const Case cases[] = {
        {"http://relay.example.com", true},
        {"http://192.168.1.10:3100", true},
        {"HTTP://relay.example.com/base/", true},
        {"http://128.0.0.1", true},
        {"http://127.0.0.1.example.com", true},
        {"https://127.0.0.1:1", false},
        {"http://localhost:1", false},
        {"http://127.1.2.3:1", false},
        {"http://[::1]:1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        set_relay_url(c.url);
        const auto before = logs().size();
        const auto err = failed("relay_close", {{"mailboxId", "m"}});
        if (c.refused) {
            EXPECT_EQ(err["message"],
                      "relay: relay_url: plain http is allowed only for a loopback relay "
                      "(127.0.0.1, ::1, localhost); "
                      "use https");
            // The refusal happens ahead of the attempt loop, so there is no retry and no log line,
            // unlike a malformed URL, which leaves two.
            EXPECT_EQ(logs().size(), before) << "refused before any attempt";
        } else {
            EXPECT_THAT(err["message"].get<std::string>(), ::testing::Not(HasSubstr("relay_url")));
        }
    }
    // None of the rows points at the stub, so any request seen here would have gone to the wrong
    // place.
    EXPECT_TRUE(stub.requests().empty());
}

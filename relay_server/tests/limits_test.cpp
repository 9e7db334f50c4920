// Limits, malformed requests and routing: each answered with its status and a reason text.
#include "relay_fixture.hpp"

namespace zilt::relay_server::testing {
namespace {

using nlohmann::json;

class LimitsTest : public RelayFixture {
    void configure(RelayOptions& options) override {
        options.max_body_bytes = 64 * 1024;
        options.max_frame_bytes = 1000;
        options.max_frames_per_mailbox = 3;
        options.max_items_per_group = 2;
        options.rate_burst = 1000;  // the rate limit has its own test
    }
};

TEST_F(LimitsTest, BodyOverTheLimitIs413) {
    const std::string big =
        json{{"frame", std::string(64 * 1024, 'x')}, {"mailboxId", kMailbox}}.dump();
    HttpResult r = post("/relay/send", big, alice_);
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(r.body, "request body too large");
    EXPECT_EQ(frames_of(kMailbox, alice_), json::array());
}

TEST_F(LimitsTest, FrameOverTheLimitIs413AndOneAtTheLimitIsStored) {
    HttpResult r = post("/relay/send",
                        json{{"frame", std::string(1001, 'x')}, {"mailboxId", kMailbox}}, alice_);
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(r.body, "frame too large");
    EXPECT_EQ(post("/relay/send", json{{"frame", std::string(1000, 'x')}, {"mailboxId", kMailbox}},
                   alice_)
                  .status,
              200);
}

TEST_F(LimitsTest, FullMailboxIs429UntilItsFramesExpire) {
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(post("/relay/send", json{{"frame", "f"}, {"mailboxId", kMailbox}}, alice_).status,
                  200);
    HttpResult r = post("/relay/send", json{{"frame", "f"}, {"mailboxId", kMailbox}}, bob_);
    EXPECT_EQ(r.status, 429);
    EXPECT_NE(r.body.find("mailbox full"), std::string::npos);
    EXPECT_EQ(frames_of(kMailbox, alice_).size(), 3u);

    clock_->advance_ms(options_.mailbox_ttl_secs * 1000);
    store_->sweep(clock_->now_ms());
    EXPECT_EQ(post("/relay/send", json{{"frame", "f"}, {"mailboxId", kMailbox}}, bob_).status, 200);
}

TEST_F(LimitsTest, AgedFramesGoWhileTheMailboxIsUsedAndAnIdleMailboxStartsOver) {
    const Millis half = options_.mailbox_ttl_secs * 500;
    auto send = [&](const char* frame) {
        return post("/relay/send", json{{"frame", frame}, {"mailboxId", kMailbox}}, alice_).body;
    };
    ASSERT_EQ(send("old"), R"({"seq":1})");
    clock_->advance_ms(half);
    ASSERT_EQ(send("young"), R"({"seq":2})");
    clock_->advance_ms(half);
    store_->sweep(clock_->now_ms());
    // "old" has lived out its lifetime; the mailbox, used since, keeps its count.
    EXPECT_EQ(frames_of(kMailbox, alice_), json::array({json{{"seq", 2}, {"frame", "young"}}}));
    EXPECT_EQ(send("next"), R"({"seq":3})");
    clock_->advance_ms(2 * half);
    store_->sweep(clock_->now_ms());
    EXPECT_EQ(frames_of(kMailbox, alice_), json::array());
    EXPECT_EQ(send("anew"), R"({"seq":1})");
}

TEST_F(LimitsTest, FullGroupIs429UntilAnItemExpires) {
    json item{{"groupId", kGroup}, {"itemId", "d"}, {"kind", "text"}};
    ASSERT_EQ(post("/clip/put", item, alice_).status, 200);
    clock_->advance_ms(1000);
    ASSERT_EQ(post("/clip/put", item, bob_).status, 200);
    HttpResult r = post("/clip/put", item, alice_);
    EXPECT_EQ(r.status, 429);
    EXPECT_NE(r.body.find("group full"), std::string::npos);
    EXPECT_EQ(post("/clip/put", json{{"groupId", "elsewhere"}, {"kind", "text"}}, alice_).status,
              200);

    clock_->advance_ms(59'000);  // the first item has expired
    EXPECT_EQ(post("/clip/put", item, alice_).status, 200);
}

class RateLimitTest : public RelayFixture {
    void configure(RelayOptions& options) override {
        options.rate_per_sec = 2;
        options.rate_burst = 3;
    }
};

TEST_F(RateLimitTest, EachDeviceHasItsOwnBucketRefilledByTheClock) {
    const json body{{"groupId", kGroup}};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(post("/clip/list", body, alice_).status, 200) << i;
    HttpResult r = post("/clip/list", body, alice_);
    EXPECT_EQ(r.status, 429);
    EXPECT_EQ(r.body, "too many requests from this device");
    EXPECT_EQ(post("/clip/list", body, bob_).status, 200);

    clock_->advance_ms(499);
    EXPECT_EQ(post("/clip/list", body, alice_).status, 429);
    clock_->advance_ms(1);  // half a second at 2 per second: one token
    EXPECT_EQ(post("/clip/list", body, alice_).status, 200);
    EXPECT_EQ(post("/clip/list", body, alice_).status, 429);
}

TEST_F(RateLimitTest, AnIdleBucketRefillsToItsBurstAndNoFurther) {
    const json body{{"groupId", kGroup}};
    struct Case {
        const char* name;
        Millis idle_ms;
    };
    const Case cases[] = {{"idle as long as a refill takes", 1500}, {"idle an hour", 3'600'000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Device device;
        ASSERT_EQ(post("/clip/list", body, device).status, 200);
        clock_->advance_ms(c.idle_ms);
        int answered = 0;
        for (int i = 0; i < 6; ++i) answered += post("/clip/list", body, device).status == 200;
        EXPECT_EQ(answered, 3);
    }
}

TEST_F(RateLimitTest, UnsignedRequestsDoNotSpendADevicesTokens) {
    const std::string body = json{{"groupId", kGroup}}.dump();
    for (int i = 0; i < 5; ++i) {
        RawRequest forged{"POST",
                          server_->url() + "/clip/list",
                          signed_headers(bob_, "/clip/list", now_secs(), body),
                          body,
                          {}};
        forged.headers[1] = "X-Device-Pubkey: " + alice_.pubkey;
        EXPECT_EQ(http_request(forged).status, 401);
    }
    EXPECT_EQ(post("/clip/list", body, alice_).status, 200);
}

TEST_F(RateLimitTest, ReplaysSpendNoTokenAndARequestRefusedForRateIsNotRemembered) {
    auto signed_send = [&](const std::string& frame) {
        const std::string body = json{{"frame", frame}, {"mailboxId", kMailbox}}.dump();
        return RawRequest{"POST",
                          server_->url() + "/relay/send",
                          signed_headers(alice_, "/relay/send", now_secs(), body),
                          body,
                          {}};
    };
    const RawRequest once = signed_send("once");
    ASSERT_EQ(http_request(once).status, 200);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(http_request(once).status, 401) << "replay " << i;
    // Two tokens of three left: the replays took none.
    EXPECT_EQ(http_request(signed_send("a")).status, 200);
    EXPECT_EQ(http_request(signed_send("b")).status, 200);
    const RawRequest refused = signed_send("c");
    EXPECT_EQ(http_request(refused).status, 429);
    // The same bytes once a token is back: carried out, not taken for a replay.
    clock_->advance_ms(500);
    EXPECT_EQ(http_request(refused).status, 200);
}

struct BadInput {
    const char* name;
    const char* path;
    std::string body;
    const char* reason;
};

class BadInputTest : public RelayFixture, public ::testing::WithParamInterface<BadInput> {};

TEST_P(BadInputTest, Is400WithAReasonAndChangesNothing) {
    const BadInput& c = GetParam();
    HttpResult r = post(c.path, c.body, alice_);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_NE(r.body.find(c.reason), std::string::npos) << r.body;
    EXPECT_EQ(frames_of(kMailbox, alice_), json::array());
    EXPECT_EQ(post("/clip/list", json{{"groupId", kGroup}}, alice_).json()["items"], json::array());
    EXPECT_EQ(
        post("/clip/presence", json{{"groupId", kGroup}, {"on", false}}, bob_).json()["onCount"],
        0);
}

// The id with its JSON quotes, for splicing into bodies written as plain text. Many of those
// bodies are not valid JSON, so a JSON library could not build them.
const std::string kId = R"(")" + kMailbox + R"(")";

INSTANTIATE_TEST_SUITE_P(
    Cases, BadInputTest,
    ::testing::Values(
        BadInput{"NotJson", "/relay/send", "{frame:", "not valid JSON"},
        BadInput{"EmptyBody", "/relay/send", "", "not valid JSON"},
        BadInput{"TrailingGarbage", "/relay/send", R"({"frame":"f","mailboxId":)" + kId + "} x",
                 "not valid JSON"},
        BadInput{"ArrayBody", "/relay/send", "[1]", "JSON object"},
        BadInput{"InvalidUtf8", "/relay/send", "{\"frame\":\"\xff\",\"mailboxId\":" + kId + "}",
                 "not valid JSON"},
        BadInput{"DeeplyNested", "/clip/put",
                 R"({"groupId":"group-1","x":)" + std::string(40, '[') + std::string(40, ']') + "}",
                 "nested"},
        BadInput{"FrameMissing", "/relay/send", R"({"mailboxId":)" + kId + "}",
                 "frame must be a text"},
        BadInput{"FrameNumber", "/relay/send", R"({"frame":5,"mailboxId":)" + kId + "}",
                 "frame must be a text"},
        BadInput{"MailboxIdNumber", "/relay/send", R"({"frame":"f","mailboxId":7})", "mailboxId"},
        BadInput{"MailboxIdEmpty", "/relay/send", R"({"frame":"f","mailboxId":""})", "mailboxId"},
        BadInput{"MailboxIdTooLong", "/relay/send",
                 R"({"frame":"f","mailboxId":")" + std::string(257, 'a') + "\"}", "mailboxId"},
        BadInput{"AfterMissing", "/relay/recv", R"({"mailboxId":)" + kId + "}", "after"},
        BadInput{"AfterNegative", "/relay/recv", R"({"after":-1,"mailboxId":)" + kId + "}",
                 "after"},
        BadInput{"AfterFraction", "/relay/recv", R"({"after":1.5,"mailboxId":)" + kId + "}",
                 "after"},
        BadInput{"AfterText", "/relay/recv", R"({"after":"3","mailboxId":)" + kId + "}", "after"},
        BadInput{"AfterBeyond64Bits", "/relay/recv",
                 R"({"after":18446744073709551616,"mailboxId":)" + kId + "}", "after"},
        BadInput{"CloseWithoutMailbox", "/relay/close", "{}", "mailboxId"},
        BadInput{"OnAsText", "/clip/presence", R"({"groupId":"group-1","on":"true"})",
                 "on must be"},
        BadInput{"OnMissing", "/clip/presence", R"({"groupId":"group-1"})", "on must be"},
        BadInput{"PresenceGroupNull", "/clip/presence", R"({"groupId":null,"on":true})", "groupId"},
        BadInput{"PutWithoutGroup", "/clip/put", R"({"itemId":"d-1","kind":"text"})", "groupId"},
        BadInput{"PutGroupNumber", "/clip/put", R"({"groupId":1,"kind":"text"})", "groupId"},
        BadInput{"ListGroupEmpty", "/clip/list", R"({"groupId":""})", "groupId"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST_F(RelayFixture, UnknownPathIs404AndOtherMethodsAre405) {
    struct Case {
        const char* method;
        const char* path;
        long status;
        const char* body;
    };
    for (const Case& c : {Case{"POST", "/relay/peek", 404, "unknown path"},
                          Case{"POST", "/relay/send?x=1", 404, "unknown path"},
                          Case{"POST", "/", 404, "unknown path"},
                          Case{"GET", "/relay/recv", 405, "only POST is allowed"},
                          Case{"PUT", "/clip/put", 405, "only POST is allowed"}}) {
        RawRequest raw{c.method,
                       server_->url() + c.path,
                       signed_headers(alice_, c.path, now_secs(), "{}"),
                       "{}",
                       {}};
        HttpResult r = http_request(raw);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(r.body, c.body);
    }
}

}  // namespace
}  // namespace zilt::relay_server::testing

// Hostile requests against the real relay: replays, oversized and early-refused bodies, floods
// of keys and connections, budgets and caps. Each refusal leaves the stored state unchanged.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <thread>

#include "net/admission.hpp"
#include "relay_fixture.hpp"

namespace zilt::relay_server::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// One signed request kept whole, so it can be sent again byte for byte.
struct Captured {
    RawRequest raw;
    HttpResult send() const { return http_request(raw); }
};

class ReplayTest : public RelayFixture {
  protected:
    Captured capture(const std::string& path, const json& body, const Device& device,
                     std::string timestamp = "") {
        const std::string text = body.dump();
        if (timestamp.empty()) timestamp = now_secs();
        return Captured{{"POST",
                         server_->url() + path,
                         signed_headers(device, path, timestamp, text),
                         text,
                         {}}};
    }
    // Moves the clock to the next whole second, so that a timestamp's window ends at a known
    // moment.
    void to_whole_second() { clock_->advance_ms(1000 - clock_->now_ms() % 1000); }
    // The last moment a request dated `ts` is valid.
    Millis last_valid_ms(std::int64_t ts) const { return (ts + options_.skew_secs + 1) * 1000 - 1; }
    std::size_t item_count() {
        return post("/clip/list", json{{"groupId", kGroup}}, bob_).json()["items"].size();
    }
};

TEST_F(ReplayTest, TheSameSignedRequestTwiceIsRefusedAndChangesNothing) {
    struct Case {
        const char* name;
        std::string path;
        json body;
        std::function<std::size_t()> state;  // what a replay must leave unchanged
    };
    const Case cases[] = {
        {"send", "/relay/send", json{{"frame", "f"}, {"mailboxId", kMailbox}},
         [&] { return frames_of(kMailbox, bob_).size(); }},
        {"put", "/clip/put", json{{"groupId", kGroup}, {"itemId", "d-1"}, {"kind", "text"}},
         [&] { return item_count(); }},
        {"presence", "/clip/presence", json{{"groupId", kGroup}, {"on", true}},
         [&] {
             return std::size_t(
                 post("/clip/presence", json{{"groupId", kGroup}, {"on", true}}, bob_)
                     .json()["onCount"]);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Captured request = capture(c.path, c.body, alice_);
        ASSERT_EQ(request.send().status, 200);
        const std::size_t after_first = c.state();
        HttpResult again = request.send();
        EXPECT_EQ(again.status, 401);
        EXPECT_EQ(again.body, "request already seen: sign each request anew");
        EXPECT_EQ(c.state(), after_first);
    }
}

TEST_F(ReplayTest, AReplayedCloseDoesNotRemoveANewerFrame) {
    ASSERT_EQ(post("/relay/send", json{{"frame", "old"}, {"mailboxId", kMailbox}}, alice_).status,
              200);
    Captured close = capture("/relay/close", json{{"mailboxId", kMailbox}}, alice_);
    ASSERT_EQ(close.send().status, 200);
    ASSERT_EQ(post("/relay/send", json{{"frame", "new"}, {"mailboxId", kMailbox}}, bob_).status,
              200);
    EXPECT_EQ(close.send().status, 401);
    EXPECT_EQ(frames_of(kMailbox, alice_), json::array({json{{"seq", 1}, {"frame", "new"}}}));
}

TEST_F(ReplayTest, ARefusedRequestMaySignTheSameBytesAgain) {
    // A client retrying within the same second signs identical bytes; only what was carried out
    // is remembered.
    Captured bad = capture("/relay/send", json{{"frame", 5}, {"mailboxId", kMailbox}}, alice_);
    EXPECT_EQ(bad.send().status, 400);
    EXPECT_EQ(bad.send().status, 400);
}

TEST_F(ReplayTest, IdenticalReadsWithinASecondAreBothAnswered) {
    // Ed25519 signs the same bytes the same way: two polls of one cursor in one second match.
    Captured poll = capture("/relay/recv", json{{"after", 0}, {"mailboxId", kMailbox}}, alice_);
    Captured list = capture("/clip/list", json{{"groupId", kGroup}}, alice_);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(poll.send().status, 200);
        EXPECT_EQ(list.send().status, 200);
    }
}

TEST_F(ReplayTest, AReplayStaysRefusedForAsLongAsItsTimestampIsValid) {
    // A sender's clock may be off by the skew either way: a request dated ahead by the whole skew
    // stays valid for twice the skew, and is remembered that long.
    struct Case {
        const char* name;
        std::int64_t ahead_secs;
    };
    const Case cases[] = {{"dated behind by the skew", -options_.skew_secs},
                          {"dated now", 0},
                          {"dated ahead by the skew", options_.skew_secs}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        to_whole_second();
        const std::int64_t ts = clock_->now_ms() / 1000 + c.ahead_secs;
        Captured request =
            capture("/relay/close", json{{"mailboxId", kMailbox}}, alice_, std::to_string(ts));
        ASSERT_EQ(request.send().status, 200);
        clock_->advance_ms(last_valid_ms(ts) - clock_->now_ms());
        EXPECT_EQ(request.send().body, "request already seen: sign each request anew");
        clock_->advance_ms(1);
        HttpResult late = request.send();
        EXPECT_EQ(late.status, 401);
        EXPECT_NE(late.body.find("outside the allowed window"), std::string::npos) << late.body;
    }
}

class ReplayOnRedisClockTest : public ReplayTest {
    void configure(RelayOptions& options) override {
        options.skew_secs = 1;       // a window of three seconds, which this test lives through
        options.rate_per_sec = 100;  // and a device bucket that expires 51 ms after its last use
        options.rate_burst = 5;
    }
};

TEST_F(ReplayOnRedisClockTest, ACapturedRequestIsRefusedForItsWholeWindowInRealTime) {
    if (!testing_redis_store())
        GTEST_SKIP() << "the memory store forgets by the relay's clock (ReplayTest)";
    // Redis expires its keys by its own clock, which the test's clock does not move: real time
    // passes here (about 2.2 s), past the bucket's expiry and past the skew, and the request,
    // dated ahead by the skew, is replayed at the last moment it is valid.
    to_whole_second();
    const std::int64_t ts = clock_->now_ms() / 1000 + options_.skew_secs;
    Captured request =
        capture("/relay/close", json{{"mailboxId", kMailbox}}, alice_, std::to_string(ts));
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(request.send().status, 200);
    std::this_thread::sleep_for(std::chrono::seconds(options_.skew_secs + 1) + 200ms);
    clock_->advance_ms(last_valid_ms(ts) - clock_->now_ms());
    HttpResult again = request.send();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - sent);
    // Past three seconds the mark may rightly be gone, and the test tells nothing.
    EXPECT_EQ(again.body, "request already seen: sign each request anew")
        << "replayed " << took.count() << " ms later";
}

class ReplayMemoryFullTest : public ReplayTest {
    void configure(RelayOptions& options) override {
        options.max_remembered_signatures = 2;
        options.network_share_divisor = 1;  // the relay's own cap, reached from one address
    }
};

TEST_F(ReplayMemoryFullTest, IsBusyAndForgetsNothingUntilItsEntriesExpire) {
    if (testing_redis_store())
        GTEST_SKIP() << "on Redis the replay memory is bounded by its maxmemory";
    auto send = [&](const char* frame) {
        return post("/relay/send", json{{"frame", frame}, {"mailboxId", kMailbox}}, alice_);
    };
    Captured first = capture("/relay/send", json{{"frame", "1"}, {"mailboxId", kMailbox}}, alice_);
    ASSERT_EQ(first.send().status, 200);
    ASSERT_EQ(send("2").status, 200);

    HttpResult full = send("3");
    EXPECT_EQ(full.status, 503);
    EXPECT_EQ(full.body, "relay busy, try again later");
    EXPECT_EQ(header_value(full, "Retry-After"), "5");
    EXPECT_EQ(frames_of(kMailbox, bob_).size(), 2u);  // reads are not remembered, so still answered
    // Making room by dropping a live entry would let this through.
    EXPECT_EQ(first.send().body, "request already seen: sign each request anew");

    clock_->advance_ms((2 * options_.skew_secs + 1) * 1000);
    EXPECT_EQ(send("3").status, 200);
}

class BodyLimitTest : public RelayFixture {
    void configure(RelayOptions& options) override {
        options.max_body_bytes = 64 * 1024;
        options.max_frame_bytes = 2000;
    }
};

TEST_F(BodyLimitTest, EachRouteHasItsOwnLimit) {
    struct Case {
        const char* path;
        json body;  // padded to `size` bytes with a filler field
        std::size_t size;
        long status;
    };
    auto padded = [](json body, std::size_t size) {
        body["zz"] = "";
        const std::size_t base = body.dump().size();
        body["zz"] = std::string(size > base ? size - base : 0, 'p');
        return body.dump();
    };
    const json recv{{"after", 0}, {"mailboxId", kMailbox}};
    const Case cases[] = {
        {"/relay/recv", recv, 4096, 200},
        {"/relay/recv", recv, 4097, 413},
        {"/relay/close", json{{"mailboxId", kMailbox}}, 4097, 413},
        {"/clip/presence", json{{"groupId", kGroup}, {"on", false}}, 4097, 413},
        {"/clip/list", json{{"groupId", kGroup}}, 4097, 413},
        {"/relay/send", json{{"frame", std::string(2000, 'f')}, {"mailboxId", kMailbox}}, 3024,
         200},
        {"/relay/send", json{{"frame", "f"}, {"mailboxId", kMailbox}}, 3025, 413},
        {"/clip/put", json{{"groupId", kGroup}, {"kind", "text"}}, 64 * 1024, 200},
        {"/clip/put", json{{"groupId", kGroup}, {"kind", "text"}}, 64 * 1024 + 1, 413},
    };
    for (const Case& c : cases) {
        const std::string body = padded(c.body, c.size);
        SCOPED_TRACE(std::string(c.path) + " of " + std::to_string(body.size()) + " bytes");
        ASSERT_EQ(body.size(), c.size);
        HttpResult r = post(c.path, body, alice_);
        EXPECT_EQ(r.status, c.status) << r.body;
    }
}

TEST_F(BodyLimitTest, RefusalsFromTheHeaderAloneComeBeforeTheBodyIsSent) {
    // Only the header is written; the 5 MiB it announces never follows. The answer arrives anyway.
    const std::string ts = now_secs();
    struct Case {
        const char* name;
        std::string path;
        std::vector<std::string> headers;
        const char* status_line;
    };
    const std::vector<std::string> signed_ = signed_headers(alice_, "/clip/put", ts, "{}");
    const Case cases[] = {
        {"unknown path", "/relay/peek", signed_, "HTTP/1.1 404"},
        {"over the route's limit", "/clip/list", signed_headers(alice_, "/clip/list", ts, "{}"),
         "HTTP/1.1 413"},
        {"over the item limit", "/clip/put", signed_, "HTTP/1.1 413"},
        {"no signature",
         "/clip/put",
         {"Content-Type: application/json", "X-Device-Pubkey: " + alice_.pubkey,
          "X-Timestamp: " + ts},
         "HTTP/1.1 401"},
        {"stale timestamp", "/clip/put",
         signed_headers(alice_, "/clip/put", std::to_string(std::stoll(ts) - 1000), "{}"),
         "HTTP/1.1 401"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string head =
            "POST " + c.path + " HTTP/1.1\r\nHost: relay\r\nContent-Length: 5242880\r\n";
        for (const auto& h : c.headers) head += h + "\r\n";
        head += "\r\n";
        const std::string answer = raw_exchange(server_->port(), head, 5s);
        EXPECT_EQ(answer.rfind(c.status_line, 0), 0u) << answer;
    }
}

TEST_F(BodyLimitTest, DeepOrHugeItemTreesAreRefusedAndStoreNothing) {
    auto item_with = [](const std::string& value) {
        return std::string(R"({"groupId":"group-1","kind":"text","x":)") + value + "}";
    };
    std::string many_objects = "[";
    for (int i = 0; i < 20000; ++i) many_objects += i ? ",{}" : "{}";
    many_objects += "]";
    struct Case {
        const char* name;
        std::string body;
        long status;
    };
    const Case cases[] = {
        {"deep", item_with(std::string(10000, '[') + std::string(10000, ']')), 400},
        {"wide", item_with(many_objects), 400},
        {"one nested object", item_with(R"({"a":1})"), 400},
        {"too many fields",
         [] {
             json item{{"groupId", kGroup}};
             for (int i = 0; i < 20; ++i) item["f" + std::to_string(i)] = i;
             return item.dump();
         }(),
         400},
        {"ciphertext not a text", R"({"groupId":"group-1","ciphertext":5})", 400},
        {"huge", item_with("\"" + std::string(70 * 1024, 'h') + "\""), 413},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(post("/clip/put", c.body, alice_).status, c.status);
        EXPECT_EQ(store_->stored_bytes(), 0u);
    }
}

class AddressLimitTest : public RelayFixture {
    void configure(RelayOptions& options) override {
        options.address_burst = 50;
        options.address_rate_per_sec = 1;
    }
};

TEST_F(AddressLimitTest, FreshKeysFromOneAddressShareItsAllowance) {
    std::vector<long> statuses;
    for (int i = 0; i < 70; ++i) {
        Device fresh;
        statuses.push_back(post("/clip/list", json{{"groupId", kGroup}}, fresh).status);
    }
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 50);
    // Past its allowance an address's connections are closed unanswered (status 0).
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 0), 20);
    EXPECT_EQ(raw_exchange(server_->port(), "POST /clip/list HTTP/1.1\r\nHost: relay\r\n\r\n", 2s),
              "");
    EXPECT_EQ(post("/clip/list", json{{"groupId", kGroup}}, alice_, "127.0.0.2").status,
              200);  // others are not
    // Garbage is charged too: the allowance is taken before any check.
    clock_->advance_ms(2000);
    EXPECT_EQ(http_request({"POST", server_->url() + "/nowhere", {}, "", {}}).status, 404);
    EXPECT_EQ(http_request({"POST", server_->url() + "/nowhere", {}, "", {}}).status, 404);
    HttpResult r = post("/clip/list", json{{"groupId", kGroup}}, alice_);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.error, "");
    bool logged = false;
    for (const auto& line : log_lines())
        logged |= line.find("too many requests from this address") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(AddressLimitTest, ASpentAllowanceMetMidConnectionIsStillAnswered429) {
    // Requests kept alive on one connection pass the accept once; the header check still counts.
    std::string requests;
    for (int i = 0; i < 51; ++i) {
        const std::string body = json{{"groupId", kGroup}}.dump();
        requests += "POST /clip/list HTTP/1.1\r\nHost: relay\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n";
        Device fresh;
        for (const auto& h : signed_headers(fresh, "/clip/list", now_secs(), body))
            requests += h + "\r\n";
        requests += "\r\n" + body;
    }
    const std::string answers = raw_exchange(server_->port(), requests, 3s);
    EXPECT_NE(answers.find("too many requests from this address"), std::string::npos)
        << answers.substr(0, 400);
}

class AddressBodyRateTest : public RelayFixture {
    void configure(RelayOptions& options) override {
        options.max_body_bytes = 64 * 1024;
        options.max_items_per_group = 100;
        options.address_body_bytes_per_sec = 32 * 1024;  // at once: twice the 64 KiB put
    }
};

TEST_F(AddressBodyRateTest, BigBodiesFromOneAddressShareABytesPerSecondAllowance) {
    const json big{
        {"groupId", kGroup}, {"kind", "text"}, {"ciphertext", std::string(40 * 1024, 'c')}};
    std::vector<long> statuses;
    for (const Device* device : {&alice_, &bob_, &alice_, &bob_})
        statuses.push_back(post("/clip/put", big, *device).status);
    EXPECT_EQ(statuses, (std::vector<long>{200, 200, 200, 429}));
    // Small requests are not counted.
    EXPECT_EQ(post("/clip/list", json{{"groupId", kGroup}}, alice_).status, 200);
    EXPECT_EQ(post("/relay/send", json{{"frame", "f"}, {"mailboxId", kMailbox}}, alice_).status,
              200);
    clock_->advance_ms(2000);
    EXPECT_EQ(post("/clip/put", big, alice_).status, 200);
}

TEST_F(AddressBodyRateTest, AChunkedBodyIsChargedAtItsRoutesLimit) {
    // Its size is known only once it is read, so it costs what its route allows (64 KiB), where a
    // body with a Content-Length costs its length (40 KiB).
    auto put = [&](const Device& device, int n, bool chunked) {
        const std::string body = json{{"groupId", kGroup},
                                      {"itemId", "d-" + std::to_string(n)},
                                      {"ciphertext", std::string(40 * 1024, 'c')}}
                                     .dump();
        std::string request = "POST /clip/put HTTP/1.1\r\nHost: relay\r\nConnection: close\r\n";
        request += chunked ? "Transfer-Encoding: chunked\r\n"
                           : "Content-Length: " + std::to_string(body.size()) + "\r\n";
        for (const auto& h : signed_headers(device, "/clip/put", now_secs(), body))
            request += h + "\r\n";
        request += "\r\n";
        if (!chunked) return raw_exchange(server_->port(), request + body, 5s).substr(0, 12);
        const std::size_t half = body.size() / 2;
        for (const std::string& chunk : {body.substr(0, half), body.substr(half)}) {
            char size[16];
            std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
            request += size + chunk + "\r\n";
        }
        return raw_exchange(server_->port(), request + "0\r\n\r\n", 5s).substr(0, 12);
    };
    struct Case {
        const char* name;
        bool chunked;
        std::vector<std::string> answers;  // to four puts in one instant
    };
    const std::string ok = "HTTP/1.1 200", limited = "HTTP/1.1 429";
    const Case cases[] = {
        {"Content-Length", false, {ok, ok, ok, limited}},
        {"chunked", true, {ok, ok, limited, limited}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clock_->advance_ms(4000);  // the allowance refills to its burst
        std::vector<std::string> answers;
        for (const Device* device : {&alice_, &bob_, &alice_, &bob_})
            answers.push_back(put(*device, ++n, c.chunked));
        EXPECT_EQ(answers, c.answers);
    }
}

class ConnectionCapTest : public RelayFixture {
    void configure(RelayOptions& options) override { options.max_connections_per_address = 3; }
};

TEST_F(ConnectionCapTest, ConnectionsPastThePerAddressCapAreClosedAtOnce) {
    std::vector<std::unique_ptr<IdleConnection>> idle;
    for (int i = 0; i < 3; ++i) idle.push_back(std::make_unique<IdleConnection>(server_->port()));
    IdleConnection surplus(server_->port());
    EXPECT_TRUE(surplus.closed_by_peer(2s));
    EXPECT_FALSE(idle[0]->closed_by_peer(100ms));

    idle.pop_back();
    // The freed place is given back once the relay has seen the close.
    HttpResult r;
    for (int i = 0; i < 50 && r.status != 200; ++i) {
        r = post("/clip/list", json{{"groupId", kGroup}}, alice_);
        if (r.status != 200) std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(r.status, 200);
}

class ReadingBytesTest : public RelayFixture {
    void configure(RelayOptions& options) override {
        options.max_body_bytes = 200 * 1024;
        options.max_reading_bytes = 1024 * 1024;
        options.max_reading_bytes_per_address = 200 * 1024;
    }
};

TEST_F(ReadingBytesTest, BodiesBeingReadAreCappedPerAddressWhileSmallRequestsPass) {
    // A put that announces the largest body and then sends nothing holds the address's share.
    auto slow_head = [&] {
        std::string head = "POST /clip/put HTTP/1.1\r\nHost: relay\r\nContent-Length: 204800\r\n";
        for (const auto& h : signed_headers(alice_, "/clip/put", now_secs(), "{}"))
            head += h + "\r\n";
        return head + "\r\n";
    };
    std::optional<IdleConnection> slow(std::in_place, server_->port(), slow_head());

    const json item{
        {"groupId", kGroup}, {"kind", "text"}, {"ciphertext", std::string(150 * 1024, 'c')}};
    HttpResult r;
    for (int i = 0; i < 50 && r.status != 503; ++i) {
        clock_->advance_ms(1000);  // refills the address's bytes-per-second allowance
        r = post("/clip/put", item, bob_);
        if (r.status == 503) break;
        // Whichever body is read first holds the share: when the relay read our put's head before
        // the slow one's (both accepted in one wake-up, read on two threads), it refused the slow
        // one instead. Open it again rather than wait for a time.
        if (slow->closed_by_peer(20ms)) slow.emplace(server_->port(), slow_head());
    }
    EXPECT_EQ(r.status, 503) << r.body;
    EXPECT_FALSE(slow->closed_by_peer(0ms)) << "the held body was refused instead of the new one";
    EXPECT_EQ(header_value(r, "Retry-After"), "1");
    EXPECT_EQ(post("/clip/list", json{{"groupId", kGroup}}, bob_).status, 200);

    // Closing gives the share back; a body this size is checked off the event loop and stored.
    slow.reset();
    for (int i = 0; i < 50 && r.status != 200; ++i) {
        clock_->advance_ms(1000);
        r = post("/clip/put", item, bob_);
        if (r.status != 200) std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(r.status, 200) << r.body;
    const json items = post("/clip/list", json{{"groupId", kGroup}}, bob_).json()["items"];
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.back()["ciphertext"].get<std::string>().size(), 150u * 1024);
}

class BudgetTest : public RelayFixture {
    void configure(RelayOptions& options) override {
        options.max_stored_bytes = 4096;
        options.max_items_per_group = 1000;
        options.network_share_divisor = 1;
    }
};

TEST_F(BudgetTest, ASpentBudgetIs503WithRetryAfterUntilItemsExpire) {
    if (testing_redis_store()) GTEST_SKIP() << "on Redis the byte budget is its maxmemory";
    const json item{{"groupId", kGroup}, {"kind", "text"}, {"ciphertext", std::string(900, 'c')}};
    HttpResult r;
    int stored = 0;
    while ((r = post("/clip/put", item, alice_)).status == 200) ++stored;
    EXPECT_GT(stored, 1);
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(header_value(r, "Retry-After"), "5");
    EXPECT_LE(store_->stored_bytes(), 4096u);
    // Frames share the budget.
    EXPECT_EQ(
        post("/relay/send", json{{"frame", std::string(900, 'f')}, {"mailboxId", kMailbox}}, bob_)
            .status,
        503);

    clock_->advance_ms(60'000);
    store_->sweep(clock_->now_ms());
    EXPECT_EQ(store_->stored_bytes(), 0u);
    EXPECT_EQ(post("/clip/put", item, alice_).status, 200);
}

class CountCapTest : public RelayFixture {
    void configure(RelayOptions& options) override {
        options.max_mailboxes_per_device = 2;
        options.max_groups_per_device = 2;
        options.max_presence_per_group = 2;
        options.max_presence_per_device = 2;
        options.max_mailboxes = 3;
        options.network_share_divisor = 1;
    }
};

TEST_F(CountCapTest, MailboxGroupAndPresenceCountsAreBounded) {
    if (testing_redis_store()) GTEST_SKIP() << "the Redis store bounds presence per group only";
    auto send = [&](const std::string& mailbox, const Device& by) {
        return post("/relay/send", json{{"frame", "f"}, {"mailboxId", mailbox}}, by);
    };
    auto mark = [&](const std::string& group, const Device& by) {
        return post("/clip/presence", json{{"groupId", group}, {"on", true}}, by);
    };
    EXPECT_EQ(send("m1", alice_).status, 200);
    EXPECT_EQ(send("m2", alice_).status, 200);
    EXPECT_EQ(send("m3", alice_).body, "too many mailboxes created by this device");
    EXPECT_EQ(send("m1", alice_).status, 200);  // existing ones take more frames
    EXPECT_EQ(send("m3", bob_).status, 200);
    HttpResult full = send("m4", bob_);
    EXPECT_EQ(full.status, 503);  // the relay's own cap
    EXPECT_EQ(header_value(full, "Retry-After"), "5");

    Device carol;
    EXPECT_EQ(mark("g1", alice_).status, 200);
    EXPECT_EQ(mark("g1", bob_).json()["onCount"], 2);
    HttpResult crowded = mark("g1", carol);
    EXPECT_EQ(crowded.status, 429);
    EXPECT_EQ(crowded.body, "presence limit reached for this group or device");
    EXPECT_EQ(mark("g2", alice_).status, 200);
    EXPECT_EQ(mark("g3", alice_).body, "too many clipboard groups created by this device");
    EXPECT_EQ(mark("g3", bob_).status, 200);
    EXPECT_EQ(mark("g2", bob_).status, 429);  // bob is marked in two groups already
    // Leaving frees the place.
    EXPECT_EQ(post("/clip/presence", json{{"groupId", "g1"}, {"on", false}}, bob_).status, 200);
    EXPECT_EQ(mark("g1", carol).json()["onCount"], 2);
}

class RelayWideCapTest : public RelayFixture {
    void configure(RelayOptions& options) override {
        options.max_connections = 3;
        options.max_groups = 2;
        options.network_share_divisor = 1;
    }
};

TEST_F(RelayWideCapTest, ConnectionsPastTheRelaysCapAreClosedAtOnceFromAnyAddress) {
    std::vector<std::unique_ptr<IdleConnection>> idle;
    for (int i = 0; i < 3; ++i) idle.push_back(std::make_unique<IdleConnection>(server_->port()));
    // Far below the per-address cap: only the relay-wide one can close it.
    IdleConnection surplus(server_->port());
    EXPECT_TRUE(surplus.closed_by_peer(2s));
    EXPECT_FALSE(idle[0]->closed_by_peer(100ms));

    idle.pop_back();
    HttpResult r;
    for (int i = 0; i < 50 && r.status != 200; ++i) {
        r = post("/clip/list", json{{"groupId", kGroup}}, alice_);
        if (r.status != 200) std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(r.status, 200);
    bool logged = false;
    for (const auto& line : log_lines())
        logged |= line.find("connection cap reached") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(RelayWideCapTest, GroupsPastTheRelaysCapAre503UntilOneExpires) {
    if (testing_redis_store())
        GTEST_SKIP() << "on Redis the number of groups is bounded by its maxmemory";
    Device carol;
    const json item{{"kind", "text"}, {"ciphertext", "c"}};
    auto put = [&](const char* group, const Device& by) {
        json body = item;
        body["groupId"] = group;
        return post("/clip/put", body, by);
    };
    ASSERT_EQ(put("g1", alice_).status, 200);
    ASSERT_EQ(post("/clip/presence", json{{"groupId", "g2"}, {"on", true}}, bob_).status, 200);

    for (const HttpResult& full :
         {put("g3", carol), post("/clip/presence", json{{"groupId", "g3"}, {"on", true}}, carol)}) {
        EXPECT_EQ(full.status, 503);
        EXPECT_EQ(full.body, "relay storage full, try again later");
        EXPECT_EQ(header_value(full, "Retry-After"), "5");
    }
    EXPECT_EQ(put("g1", carol).status, 200);  // groups that exist take more
    EXPECT_EQ(post("/clip/list", json{{"groupId", "g3"}}, carol).json()["items"], json::array());

    clock_->advance_ms(options_.item_ttl_secs * 1000);
    store_->sweep(clock_->now_ms());
    EXPECT_EQ(put("g3", carol).status, 200);
}

TEST_F(RelayFixture, WireTextInLogLinesIsEscapedAndCut) {
    // Beast refuses control bytes in a target; bytes past ASCII pass, and the log must not.
    const std::string target = "/\xff\xfe" + std::string(300, 'a');
    const std::string answer =
        raw_exchange(server_->port(),
                     "POST " + target + " HTTP/1.1\r\nHost: r\r\nContent-Length: 0\r\n\r\n", 2s);
    ASSERT_EQ(answer.rfind("HTTP/1.1 404", 0), 0u) << answer;
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("/\\xff\\xfeaaa"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find('\xff'), std::string::npos);
    EXPECT_LT(lines[0].size(), 250u);
}

TEST(ThrottledLog, PassesABoundedNumberOfLinesPerIntervalAndCountsTheRest) {
    std::vector<std::string> out;
    auto now = std::chrono::steady_clock::time_point{};
    ThrottledLog log([&](std::string_view line) { out.emplace_back(line); }, 2,
                     std::chrono::seconds(10), [&] { return now; });
    for (int i = 0; i < 100; ++i) log.write("line " + std::to_string(i));
    EXPECT_EQ(out, (std::vector<std::string>{"line 0", "line 1"}));
    now += std::chrono::seconds(10);
    log.write("later");
    EXPECT_EQ(out, (std::vector<std::string>{"line 0", "line 1",
                                             "[zilt-relay] 98 log lines left out in the last 10 s",
                                             "later"}));
}

TEST(LogText, KeepsPrintableAsciiAndEscapesTheRest) {
    EXPECT_EQ(log_text("/relay/send"), "/relay/send");
    EXPECT_EQ(log_text("a\nb\\c\x7f\xc3\xa9"), "a\\x0ab\\x5cc\\x7f\\xc3\\xa9");
    EXPECT_EQ(log_text(std::string(10, 'x'), 4), "xxxx...");
}

TEST(AddressKey, IPv6CountsPerSlash64AndMappedIPv4AsIPv4) {
    using boost::asio::ip::make_address;
    EXPECT_EQ(address_key(make_address("192.0.2.7")), "192.0.2.7");
    EXPECT_EQ(address_key(make_address("::ffff:192.0.2.7")), "192.0.2.7");
    EXPECT_EQ(address_key(make_address("2001:db8:1:2:aaaa::1")),
              address_key(make_address("2001:db8:1:2:bbbb::9")));
    EXPECT_NE(address_key(make_address("2001:db8:1:2::1")),
              address_key(make_address("2001:db8:1:3::1")));
}

}  // namespace
}  // namespace zilt::relay_server::testing

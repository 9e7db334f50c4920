// Several relay instances on one Redis database (or, in the cluster pass, one Redis Cluster): a
// client cannot tell which one it reached.
#include <signal.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "redis_cluster_server.hpp"
#include "redis_instance.hpp"
#include "redis_server.hpp"
#include "testing/relay_process.hpp"
#include "testing/skip_or_fail.hpp"

namespace zilt::relay_server::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

using Instance = RedisInstance;

class TwoInstancesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!RedisServer::available()) ZILT_SKIP_OR_FAIL("redis-server is not installed");
        if (testing_redis_cluster()) {
            shared_redis_cluster().flush_all();
            location_ = shared_redis_cluster().location();
        } else {
            redis_ = std::make_unique<RedisServer>();
            location_ = redis_->location();
        }
        using namespace std::chrono;
        clock_ = std::make_shared<ManualClock>(
            duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
        options_.port = 0;
        options_.threads = 2;
        options_.hold_ms = 30000;  // an answer before the end of the hold can only come from a wake
        options_.rate_burst = 1000;  // these tests count sequence numbers and items, not rates
        a_ = std::make_unique<Instance>(options_, location_, clock_);
        b_ = std::make_unique<Instance>(options_, location_, clock_);
    }
    void TearDown() override {
        a_.reset();
        b_.reset();
        redis_.reset();
    }

    std::string now_secs() const { return std::to_string(clock_->now_ms() / 1000); }
    HttpResult post(Instance& to, const std::string& path, const json& body, const Device& device) {
        return signed_post(to.server->url(), path, body, device,
                           dater_.timestamp(device, path, body.dump(), clock_->now_ms() / 1000));
    }
    std::future<HttpResult> recv_async(Instance& on, std::uint64_t after) {
        const std::string body = json{{"after", after}, {"mailboxId", kMailbox}}.dump();
        RawRequest raw{"POST",
                       on.server->url() + "/relay/recv",
                       signed_headers(bob_, "/relay/recv", now_secs(), body),
                       body,
                       {}};
        return std::async(std::launch::async, [raw] { return http_request(raw); });
    }
    static bool wait_until_held(Instance& on) {
        for (int i = 0; i < 2000; ++i) {
            if (on.store->watch_count(kMailbox) > 0) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    RelayOptions options_;
    std::unique_ptr<RedisServer> redis_;
    StoreLocation location_;
    std::shared_ptr<ManualClock> clock_;
    RequestDater dater_;
    std::unique_ptr<Instance> a_, b_;
    Device alice_, bob_;
};

TEST_F(TwoInstancesTest, FramesSentToOneAreReadFromTheOtherWithOneSeqCounter) {
    EXPECT_EQ(post(*a_, "/relay/send", {{"frame", "one"}, {"mailboxId", kMailbox}}, alice_).body,
              R"({"seq":1})");
    EXPECT_EQ(post(*b_, "/relay/send", {{"frame", "two"}, {"mailboxId", kMailbox}}, bob_).body,
              R"({"seq":2})");
    options_.hold_ms = 0;
    for (Instance* reader : {a_.get(), b_.get()})
        EXPECT_EQ(post(*reader, "/relay/recv", {{"after", 0}, {"mailboxId", kMailbox}}, bob_).body,
                  R"({"frames":[{"seq":1,"frame":"one"},{"seq":2,"frame":"two"}],"cursor":2})");
}

TEST_F(TwoInstancesTest, ConcurrentSendsThroughBothGetDistinctSeqs) {
    constexpr int kPerInstance = 25;
    std::vector<std::future<HttpResult>> sends;
    for (int i = 0; i < kPerInstance; ++i)
        for (Instance* to : {a_.get(), b_.get()}) {
            // Each frame differs: the same bytes through the other instance would be a replay.
            const std::string url = to->server->url(), ts = now_secs(),
                              frame = std::to_string(i) + url;
            sends.push_back(std::async(std::launch::async, [this, url, ts, frame] {
                return signed_post(url, "/relay/send", {{"frame", frame}, {"mailboxId", kMailbox}},
                                   alice_, ts);
            }));
        }
    std::set<std::uint64_t> seqs;
    for (auto& s : sends) {
        HttpResult r = s.get();
        ASSERT_EQ(r.status, 200) << r.body;
        seqs.insert(r.json()["seq"].get<std::uint64_t>());
    }
    EXPECT_EQ(seqs.size(), 2u * kPerInstance);
    EXPECT_EQ(*seqs.rbegin(), 2u * kPerInstance);
}

TEST_F(TwoInstancesTest, AReceiveHeldOnOneIsWokenByASendOnTheOther) {
    auto pending = recv_async(*b_, 0);
    ASSERT_TRUE(wait_until_held(*b_));
    ASSERT_EQ(
        post(*a_, "/relay/send", {{"frame", "hello"}, {"mailboxId", kMailbox}}, alice_).status,
        200);
    ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(pending.get().body, R"({"frames":[{"seq":1,"frame":"hello"}],"cursor":1})");
}

TEST_F(TwoInstancesTest, AReceiveHeldOnOneIsWokenByACloseOnTheOther) {
    ASSERT_EQ(post(*a_, "/relay/send", {{"frame", "x"}, {"mailboxId", kMailbox}}, alice_).status,
              200);
    auto pending = recv_async(*b_, 1);
    ASSERT_TRUE(wait_until_held(*b_));
    ASSERT_EQ(post(*a_, "/relay/close", {{"mailboxId", kMailbox}}, alice_).status, 200);
    ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(pending.get().body, R"({"frames":[],"cursor":0})");
}

TEST_F(TwoInstancesTest, AListingHeldOnOneIsWokenByAPutOnTheOther) {
    options_.list_hold_ms = 30000;
    b_ = std::make_unique<Instance>(options_, location_, clock_);
    const std::string body = json{{"groupId", kGroup}, {"newest", ""}, {"wait", true}}.dump();
    RawRequest raw{"POST",
                   b_->server->url() + "/clip/list",
                   signed_headers(bob_, "/clip/list", now_secs(), body),
                   body,
                   {}};
    auto pending = std::async(std::launch::async, [raw] { return http_request(raw); });
    for (int i = 0; i < 2000 && b_->store->list_watch_count(kGroup) == 0; ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(b_->store->list_watch_count(kGroup), 1u);
    ASSERT_EQ(post(*a_, "/clip/put", {{"groupId", kGroup}, {"itemId", "d-1"}}, alice_).status, 200);
    ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
    const json answer = pending.get().json();
    ASSERT_EQ(answer["items"].size(), 1u);
    EXPECT_EQ(answer["items"][0]["itemId"], "d-1");
}

TEST_F(TwoInstancesTest, ClipItemsAndPresenceAreSharedAndLimitedAcrossInstances) {
    ASSERT_EQ(post(*a_, "/clip/presence", {{"groupId", kGroup}, {"on", true}}, alice_).body,
              R"({"onCount":1})");
    EXPECT_EQ(post(*b_, "/clip/presence", {{"groupId", kGroup}, {"on", true}}, bob_).body,
              R"({"onCount":2})");

    ASSERT_EQ(post(*a_, "/clip/put", {{"groupId", kGroup}, {"ct", "c1"}}, alice_).status, 200);
    HttpResult listed = post(*b_, "/clip/list", {{"groupId", kGroup}}, bob_);
    ASSERT_EQ(listed.status, 200);
    ASSERT_EQ(listed.json()["items"].size(), 1u);
    EXPECT_EQ(listed.json()["items"][0]["ct"], "c1");
    EXPECT_EQ(listed.json()["items"][0]["origin"], alice_.pubkey);

    // The group's item limit counts puts made through either instance.
    for (std::size_t i = 1; i < options_.max_items_per_group; ++i)
        ASSERT_EQ(
            post(i % 2 ? *b_ : *a_, "/clip/put", {{"groupId", kGroup}, {"ct", "c"}}, bob_).status,
            200);
    EXPECT_EQ(post(*a_, "/clip/put", {{"groupId", kGroup}, {"ct", "over"}}, alice_).status, 429);
}

TEST_F(TwoInstancesTest, ARequestAcceptedByOneIsARefusedReplayOnTheOther) {
    const std::string ts = now_secs();
    const json body{{"frame", "once"}, {"mailboxId", kMailbox}};
    ASSERT_EQ(signed_post(a_->server->url(), "/relay/send", body, alice_, ts).status, 200);
    const HttpResult replayed = signed_post(b_->server->url(), "/relay/send", body, alice_, ts);
    EXPECT_EQ(replayed.status, 401);
    EXPECT_NE(replayed.body.find("already seen"), std::string::npos) << replayed.body;
    EXPECT_EQ(post(*b_, "/relay/recv", {{"after", 0}, {"mailboxId", kMailbox}}, bob_).body,
              R"({"frames":[{"seq":1,"frame":"once"}],"cursor":1})");
}

TEST_F(TwoInstancesTest, ADevicesRateIsOneBudgetAcrossInstances) {
    RelayOptions limited = options_;
    limited.rate_burst = 4;
    limited.rate_per_sec = 0.001;  // the manual clock stands still: nothing refills
    Instance c(limited, location_, clock_), d(limited, location_, clock_);
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(post(i % 2 ? d : c, "/relay/send",
                       {{"frame", "f" + std::to_string(i)}, {"mailboxId", kMailbox}}, alice_)
                      .status,
                  200);
    for (Instance* to : {&c, &d})
        EXPECT_EQ(
            post(*to, "/relay/send", {{"frame", "over"}, {"mailboxId", kMailbox}}, alice_).status,
            429);
    // Another device still has its own budget.
    EXPECT_EQ(post(d, "/relay/send", {{"frame", "bob"}, {"mailboxId", kMailbox}}, bob_).status,
              200);
}

// Instances as separate programs, so one can be killed outright.
class InstanceProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!RedisServer::available()) ZILT_SKIP_OR_FAIL("redis-server is not installed");
        redis_ = std::make_unique<RedisServer>();
    }
    std::unique_ptr<test::RelayProcess> start_relay(std::string& url,
                                                    std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"--threads", "2", "--store", redis_->location().describe()};
        args.insert(args.end(), extra.begin(), extra.end());
        auto process = std::make_unique<test::RelayProcess>(args);
        url = process->url();
        return process;
    }
    static std::string timestamp() {
        using namespace std::chrono;
        return std::to_string(
            duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
    }

    std::unique_ptr<RedisServer> redis_;
    Device alice_, bob_;
};

TEST_F(InstanceProcessTest, KillingOneInstanceLeavesTheOthersHeldReceiveServed) {
    std::string url_a, url_b;
    auto a = start_relay(url_a, {"--hold-ms", "20000"});
    auto b = start_relay(url_b, {"--hold-ms", "20000"});
    ASSERT_FALSE(url_a.empty());
    ASSERT_FALSE(url_b.empty());
    ASSERT_EQ(signed_post(url_a, "/relay/send", {{"frame", "before"}, {"mailboxId", kMailbox}},
                          alice_, timestamp())
                  .status,
              200);

    // B wakes every held receive once, when its wake-ups subscribe, since a frame sent before then
    // would not wake it; on a loaded machine that can come after this receive is held. That empty
    // answer is followed by another receive, as a client does.
    auto held = std::async(std::launch::async, [&] {
        HttpResult r;
        for (int i = 0; i < 2 && (i == 0 || r.body == R"({"frames":[],"cursor":1})"); ++i)
            r = signed_post(url_b, "/relay/recv", {{"after", 1}, {"mailboxId", kMailbox}}, bob_,
                            timestamp());
        return r;
    });
    std::this_thread::sleep_for(200ms);  // let B take the receive before A goes
    a->signal(SIGKILL);
    a->wait();
    EXPECT_FALSE(signed_post(url_a, "/relay/send", {{"frame", "x"}, {"mailboxId", kMailbox}},
                             alice_, timestamp())
                     .error.empty());
    ASSERT_EQ(signed_post(url_b, "/relay/send", {{"frame", "after"}, {"mailboxId", kMailbox}},
                          alice_, timestamp())
                  .status,
              200);
    ASSERT_EQ(held.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(held.get().body, R"({"frames":[{"seq":2,"frame":"after"}],"cursor":2})");
}

TEST_F(InstanceProcessTest, RedisStoppedAndStartedGives503sThenTheStoredFramesAgain) {
    std::string url;
    auto relay = start_relay(url, {"--hold-ms", "2000"});
    ASSERT_FALSE(url.empty());
    ASSERT_EQ(signed_post(url, "/relay/send", {{"frame", "kept"}, {"mailboxId", kMailbox}}, alice_,
                          timestamp())
                  .status,
              200);
    redis_->stop();

    // Held or not, every request is refused while Redis is away, none waits past the hold.
    for (const char* path : {"/relay/send", "/relay/recv", "/clip/list"}) {
        const json body = std::string(path) == "/clip/list" ? json{{"groupId", kGroup}}
                          : std::string(path) == "/relay/recv"
                              ? json{{"after", 1}, {"mailboxId", kMailbox}}
                              : json{{"frame", "lost"}, {"mailboxId", kMailbox}};
        const auto started = std::chrono::steady_clock::now();
        HttpResult r = signed_post(url, path, body, alice_, timestamp());
        EXPECT_EQ(r.status, 503) << path << " " << r.body << r.error;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms) << path;
    }

    redis_->start();
    HttpResult r;
    for (int i = 0; i < 100; ++i) {  // the relay retries with a backoff of at most 2 s
        r = signed_post(url, "/relay/recv", {{"after", 0}, {"mailboxId", kMailbox}}, bob_,
                        timestamp());
        if (r.status == 200) break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(r.body, R"({"frames":[{"seq":1,"frame":"kept"}],"cursor":1})");
    EXPECT_EQ(signed_post(url, "/relay/send", {{"frame", "new"}, {"mailboxId", kMailbox}}, alice_,
                          timestamp())
                  .body,
              R"({"seq":2})");
}

}  // namespace
}  // namespace zilt::relay_server::testing

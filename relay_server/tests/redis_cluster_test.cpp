// The Redis store on a cluster whose shape changes under it: slots moved or being moved, and a
// master lost and replaced by its replica. Runs in the cluster pass (ZILT_RELAY_TEST_STORE=
// redis-cluster) on a cluster of its own, since it breaks that cluster.
#include <chrono>
#include <future>
#include <iostream>
#include <thread>

#include "redis_cluster_server.hpp"
#include "redis_instance.hpp"
#include "store/network_shares.hpp"
#include "store/redis/keys.hpp"
#include "store/redis/slots.hpp"
#include "testing/skip_or_fail.hpp"

namespace zilt::relay_server::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class ClusterTopologyTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (testing_redis_cluster() && RedisServer::available()) cluster_ = new LocalRedisCluster();
    }
    static void TearDownTestSuite() {
        delete cluster_;
        cluster_ = nullptr;
    }

    void SetUp() override {
        if (!testing_redis_cluster())
            GTEST_SKIP() << "runs in the cluster pass (ZILT_RELAY_TEST_STORE=redis-cluster)";
        if (!cluster_) ZILT_SKIP_OR_FAIL("redis-server is not installed");
        cluster_->flush_all();
        using namespace std::chrono;
        clock_ = std::make_shared<ManualClock>(
            duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
        options_.port = 0;
        options_.threads = 2;
        options_.hold_ms = 30000;  // an answer before the end of the hold can only come from a wake
        options_.rate_burst = 1000;
        a_ = std::make_unique<RedisInstance>(options_, cluster_->location(), clock_);
        b_ = std::make_unique<RedisInstance>(options_, cluster_->location(), clock_);
    }
    void TearDown() override {
        if (HasFailure())
            for (const auto* instance : {a_.get(), b_.get()})
                if (instance)
                    std::cerr << "relay log on " << instance->server->url() << ":\n"
                              << instance->log_text();
        a_.reset();
        b_.reset();
    }

    // A mailbox id in a slot served by the master on `port`, other than those in `taken`.
    static std::string mailbox_on(unsigned short port, const std::vector<std::string>& taken = {}) {
        for (int n = 0;; ++n) {
            std::string id = "mailbox-" + std::to_string(n);
            if (std::find(taken.begin(), taken.end(), id) == taken.end() &&
                cluster_->master_port(key_slot(id)) == port)
                return id;
        }
    }
    HttpResult send(RedisInstance& to, const std::string& mailbox, const std::string& frame) {
        const json body{{"frame", frame}, {"mailboxId", mailbox}};
        return signed_post(
            to.server->url(), "/relay/send", body, alice_,
            dater_.timestamp(alice_, "/relay/send", body.dump(), clock_->now_ms() / 1000));
    }
    // A receive held on `on` until a frame after `after` comes; answers its body.
    std::future<HttpResult> hold(RedisInstance& on, const std::string& mailbox,
                                 std::uint64_t after) {
        const std::string body = json{{"after", after}, {"mailboxId", mailbox}}.dump();
        RawRequest raw{
            "POST",
            on.server->url() + "/relay/recv",
            signed_headers(bob_, "/relay/recv", std::to_string(clock_->now_ms() / 1000), body),
            body,
            {}};
        auto pending = std::async(std::launch::async, [raw] { return http_request(raw); });
        for (int i = 0; i < 2000 && on.store->watch_count(mailbox) == 0; ++i)
            std::this_thread::sleep_for(5ms);
        EXPECT_EQ(on.store->watch_count(mailbox), 1u);
        return pending;
    }
    // B holds a receive, A sends: the frame reaches B through a wake, not the end of the hold.
    void expect_woken_across(const std::string& mailbox, std::uint64_t seq) {
        auto pending = hold(*b_, mailbox, seq - 1);
        ASSERT_EQ(send(*a_, mailbox, "woken").status, 200);
        ASSERT_EQ(pending.wait_for(10s), std::future_status::ready) << mailbox;
        EXPECT_EQ(pending.get().json()["cursor"], seq) << mailbox;
    }

    static LocalRedisCluster* cluster_;
    RelayOptions options_;
    std::shared_ptr<ManualClock> clock_;
    std::unique_ptr<RedisInstance> a_, b_;
    RequestDater dater_;
    Device alice_, bob_;
};

LocalRedisCluster* ClusterTopologyTest::cluster_ = nullptr;

TEST_F(ClusterTopologyTest, ASlotMovedToAnotherMasterIsFollowedByRequestsAndWakes) {
    const unsigned short from = cluster_->master_port(key_slot("moving"));
    unsigned short to = 0;
    for (unsigned short port : cluster_->master_ports())
        if (port != from) to = port;
    ASSERT_NE(to, 0);
    ASSERT_EQ(send(*a_, "unmoved", "warm").status, 200);  // both instances hold the old map

    cluster_->give_slot(key_slot("moving"), to);
    // A's map still names the old owner, which answers MOVED; the request goes on to the new one.
    ASSERT_EQ(send(*a_, "moving", "first").body, R"({"seq":1})");
    ASSERT_EQ(send(*b_, "moving", "second").body, R"({"seq":2})");
    // The old owner dropped the slot's shard channel; B subscribes afresh where the slot is now.
    for (int i = 0; i < 2000 && !b_->store->listening(); ++i) std::this_thread::sleep_for(5ms);
    expect_woken_across("moving", 3);
}

TEST_F(ClusterTopologyTest, ASlotBeingMovedIsServedThroughAskAndScriptsOnNewKeysWaitForTheMove) {
    const unsigned slot = key_slot("migrating");  // a group and a mailbox of that name
    const unsigned short from = cluster_->master_port(slot);
    unsigned short to = 0;
    for (unsigned short port : cluster_->master_ports())
        if (port != from) to = port;
    cluster_->begin_migration(slot, to);
    auto presence = [&](RedisInstance& on, const Device& device) {
        const json body{{"groupId", "migrating"}, {"on", true}};
        return signed_post(
            on.server->url(), "/clip/presence", body, device,
            dater_.timestamp(device, "/clip/presence", body.dump(), clock_->now_ms() / 1000));
    };
    // The old master has no key of the group and answers ASK: the mark is set on the new one.
    EXPECT_EQ(presence(*a_, alice_).body, R"({"onCount":1})");
    // A script on two keys that do not exist yet is refused by the importing master (TRYAGAIN):
    // 503, to be tried again, until the move is done.
    const HttpResult during = send(*a_, "migrating", "during");
    EXPECT_EQ(during.status, 503) << during.body;
    EXPECT_FALSE(header_value(during, "Retry-After").empty());

    cluster_->give_slot(slot, to);
    EXPECT_EQ(presence(*b_, bob_).body, R"({"onCount":2})");
    EXPECT_EQ(send(*b_, "migrating", "after").body, R"({"seq":1})");
}

TEST_F(ClusterTopologyTest, ALostMasterRefusesOnlyItsSlotsUntilItsReplicaTakesOver) {
    // The master to lose serves neither the sender's slot (its rate bucket and remembered
    // signatures), nor its network's (what the network stores), nor the slots of `kept`.
    const unsigned short device_master =
        cluster_->master_port(key_slot(redis_keys::bucket(alice_.pubkey)));
    const unsigned short network_master = cluster_->master_port(key_slot(
        redis_keys::network_ledgers(networks_of(std::string_view("127.0.0.1")).prefixes)[0]));
    std::vector<std::string> kept;
    unsigned short victim = 0;
    for (unsigned short port : cluster_->master_ports()) {
        if (port != device_master && port != network_master && !victim)
            victim = port;
        else
            kept.push_back(mailbox_on(port, kept));
    }
    ASSERT_NE(victim, 0);
    ASSERT_EQ(kept.size(), 2u);
    const std::string lost = mailbox_on(victim);
    for (const auto& mailbox : {lost, kept[0], kept[1]})
        ASSERT_EQ(send(*a_, mailbox, "before").status, 200);

    ASSERT_EQ(cluster_->kill_master_of(key_slot(lost)), victim);
    // Until a replica is promoted (about the node timeout, a second): requests for the lost
    // master's slots answer 503, the others go on as if nothing happened.
    int refused = 0, rounds = 0;
    std::vector<int> sent(kept.size(), 1);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    HttpResult r;
    while ((r = send(*a_, lost, "during " + std::to_string(rounds))).status != 200 &&
           std::chrono::steady_clock::now() < deadline) {
        ASSERT_EQ(r.status, 503) << r.body << r.error;
        EXPECT_FALSE(header_value(r, "Retry-After").empty());
        ++refused;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            const HttpResult other = send(rounds % 2 ? *a_ : *b_, kept[i], "during");
            EXPECT_EQ(other.status, 200) << other.body;
            sent[i] += other.status == 200;
        }
        ++rounds;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(r.status, 200) << "the relay did not follow the failover within 30 s";
    EXPECT_GT(refused, 0);
    EXPECT_NE(cluster_->await_failover(key_slot(lost), victim), victim);

    // Both instances serve the slot on its new master, and wakes for it come through again. B has
    // not sent for that slot since the loss: it follows the failover once its map names the new
    // master, which its wake-ups show by subscribing on every master again. A request before that
    // may still be refused for a moment (503, to be tried again).
    for (int i = 0; i < 2000 && !(a_->store->listening() && b_->store->listening()); ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(a_->store->listening() && b_->store->listening())
        << "wake-ups did not come back within 10 s";
    const HttpResult after = send(*b_, lost, "after");
    ASSERT_EQ(after.status, 200) << after.body << after.error;
    const std::uint64_t last = after.json()["seq"];
    expect_woken_across(lost, last + 1);
    for (std::size_t i = 0; i < kept.size(); ++i) expect_woken_across(kept[i], sent[i] + 1);
}

}  // namespace
}  // namespace zilt::relay_server::testing

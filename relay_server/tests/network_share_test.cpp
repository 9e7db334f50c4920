// Fair shares per source network: one network filling its share leaves room for everyone else.
#include <boost/asio/ip/address.hpp>

#include "relay_fixture.hpp"
#include "service/replay_memory.hpp"
#include "store/network_shares.hpp"

namespace zilt::relay_server::testing {
namespace {

using nlohmann::json;

TEST(NetworksOf, NamesEachNestedPrefixOfTheSource) {
    struct Case {
        const char* address;
        std::vector<std::string> prefixes;
    };
    const Case cases[] = {
        {"192.0.2.7", {"192.0.2.7/32", "192.0.2.0/24"}},
        {"::ffff:192.0.2.7", {"192.0.2.7/32", "192.0.2.0/24"}},
        {"2001:db8:1:2:aaaa::1", {"20010db800010002/64", "20010db8000100/56", "20010db80001/48"}},
        {"2001:db8:1:2ff:bbbb::9", {"20010db8000102ff/64", "20010db8000102/56", "20010db80001/48"}},
        {"not an address", {}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(networks_of(std::string_view(c.address)).prefixes, c.prefixes) << c.address;
}

NetworksPtr from(const char* address) {
    return std::make_shared<const Networks>(networks_of(std::string_view(address)));
}

TEST(NetworkShares, EachPrefixHasItsShareAndTheSharesShrinkNearTheCap) {
    NetworkShares shares(320, 32);
    struct Case {
        const char* prefix;
        std::size_t relay_total;
        std::size_t share;
    };
    const Case cases[] = {
        {"192.0.2.7/32", 0, 10},      {"192.0.2.0/24", 0, 20},      {"20010db800010002/64", 0, 10},
        {"20010db8000100/56", 0, 20}, {"20010db80001/48", 0, 40},   {"192.0.2.7/32", 240, 10},
        {"192.0.2.7/32", 280, 5},     {"20010db80001/48", 280, 20}, {"192.0.2.7/32", 319, 1},
        {"192.0.2.7/32", 320, 1},  // a network holding nothing still passes this; the relay's own
                                   // cap does not
    };
    for (const Case& c : cases)
        EXPECT_EQ(shares.share(c.prefix, c.relay_total), c.share)
            << c.prefix << " " << c.relay_total;
}

TEST(NetworkShares, NestedPrefixesAreChargedTogetherAndGivenBack) {
    NetworkShares shares(320, 32);
    const auto a = from("192.0.2.7"), b = from("192.0.2.8"), c = from("192.0.2.9"),
               elsewhere = from("198.51.100.1");
    EXPECT_TRUE(shares.take(a, 10, 0));
    EXPECT_FALSE(shares.take(a, 1, 0));  // the address's share
    EXPECT_TRUE(shares.take(b, 10, 0));
    EXPECT_FALSE(shares.take(c, 1, 0));  // the /24's share, though c holds nothing
    EXPECT_TRUE(shares.take(elsewhere, 1, 0));
    EXPECT_TRUE(shares.take(nullptr, 1000, 0));  // not charged to any network
    // Near the cap the heaviest are refused first; a light network still gets in.
    shares.give(b, 10);
    EXPECT_FALSE(shares.take(a, 1, 300));
    EXPECT_FALSE(shares.take(c, 1, 300));  // its /24 holds much
    EXPECT_TRUE(shares.take(elsewhere, 1, 300));
    // Refused takes charged nothing: c's address has its whole share, and the /24 holds a's 10
    // alone, so c's 10 fill it exactly.
    EXPECT_TRUE(shares.take(c, 10, 0));
    EXPECT_FALSE(shares.take(b, 1, 0));
    // elsewhere's two takes: 8 more fill its address's share of 10.
    EXPECT_TRUE(shares.take(elsewhere, 8, 0));
    EXPECT_FALSE(shares.take(elsewhere, 1, 0));
}

TEST(MemoryReplayMemory, EachNetworkHasAShareOfTheRoomAndForgettingGivesItBack) {
    MemoryReplayMemory memory(64, 32);  // an address's share is 2
    const auto a = from("192.0.2.7"), b = from("198.51.100.1");
    EXPECT_EQ(memory.remember("k1", 1000, 0, a), ReplayMemory::Outcome::fresh);
    EXPECT_EQ(memory.remember("k2", 1000, 0, a), ReplayMemory::Outcome::fresh);
    EXPECT_EQ(memory.remember("k3", 1000, 0, a), ReplayMemory::Outcome::full);
    EXPECT_EQ(memory.remember("k1", 1000, 0, a),
              ReplayMemory::Outcome::seen);  // full, yet nothing forgotten
    EXPECT_EQ(memory.remember("k4", 1000, 0, b), ReplayMemory::Outcome::fresh);
    memory.forget("k2");
    EXPECT_EQ(memory.remember("k3", 1000, 0, a), ReplayMemory::Outcome::fresh);
    // Expiry gives the share back too, and a key remembered again after it is charged once.
    EXPECT_EQ(memory.remember("k1", 3000, 2000, a), ReplayMemory::Outcome::fresh);
    EXPECT_EQ(memory.remember("k5", 3000, 2000, a), ReplayMemory::Outcome::fresh);
    EXPECT_EQ(memory.remember("k6", 3000, 2000, a), ReplayMemory::Outcome::full);
}

class NetworkShareTest : public RelayFixture {
    void configure(RelayOptions& options) override {
        options.max_mailboxes = 320;  // 10 per address, 20 per /24
        options.max_groups = 320;
        options.max_stored_bytes = 32 * 32 * 1024;  // 32 KiB per address
        options.max_items_per_group = 1000;
    }
};

TEST_F(NetworkShareTest, OneNetworkFillingItsShareDoesNotStopAPairingFromAnother) {
    struct Case {
        const char* what;
        // How many one address makes before its share is spent. Redis counts bytes only: a mailbox
        // costs it the few kilobytes its stream takes; presence marks it does not count.
        std::pair<int, int> made_on_memory;
        std::optional<std::pair<int, int>> made_on_redis;
        std::function<json(int)> body;  // the n-th creation
        const char* path;
    };
    const Case cases[] = {
        {"mailboxes",
         {8, 10},
         std::pair{5, 7},
         [](int n) {
             return json{{"frame", "f"}, {"mailboxId", "m" + std::to_string(n)}};
         },
         "/relay/send"},
        {"groups",
         {8, 10},
         std::nullopt,
         [](int n) {
             return json{{"groupId", "g" + std::to_string(n)}, {"on", true}};
         },
         "/clip/presence"},
        {"bytes",
         {8, 10},
         std::pair{8, 10},
         [](int n) {
             return json{{"groupId", "big"},
                         {"itemId", std::to_string(n)},
                         {"ciphertext", std::string(3000, 'c')}};
         },
         "/clip/put"},
    };
    int row = 10;
    for (const Case& c : cases) {
        // Each row from a /24 of its own: 127.0.ROW.0/24.
        const std::string network = "127.0." + std::to_string(row++) + ".";
        if (testing_redis_store() && !c.made_on_redis) continue;
        const auto [fewest, most] = testing_redis_store() ? *c.made_on_redis : c.made_on_memory;
        SCOPED_TRACE(c.what);
        int n = 0;
        auto fill = [&](const std::string& from) {
            Device device;
            int made = 0;
            HttpResult r;
            while (made < 100 &&
                   (r = post(c.path, c.body(n++), device, network + from)).status == 200)
                ++made;
            EXPECT_EQ(r.status, 429) << from;
            EXPECT_EQ(r.body,
                      "this network holds its share of the relay's storage, try again later");
            return made;
        };
        const int heavy = fill("2");
        EXPECT_GE(heavy, fewest);
        EXPECT_LE(heavy, most);
        // Other addresses of the same /24 have what is left of the /24's share, no more (give or
        // take what a new group costs Redis).
        EXPECT_NEAR(fill("3"), heavy, 1);
        EXPECT_LE(fill("4"), 1);
    }

    // A pairing from other networks: a fresh rendezvous mailbox, both sides writing and reading.
    Device desktop, phone;
    const std::string rendezvous(64, 'r');
    ASSERT_EQ(post("/relay/send", json{{"frame", "hello"}, {"mailboxId", rendezvous}}, desktop,
                   "127.0.1.2")
                  .status,
              200);
    ASSERT_EQ(post("/relay/send", json{{"frame", "answer"}, {"mailboxId", rendezvous}}, phone,
                   "127.0.2.2")
                  .status,
              200);
    EXPECT_EQ(frames_of(rendezvous, desktop).size(), 2u);

    // The share comes back as what the network holds expires (Redis counts it in 15 s buckets).
    clock_->advance_ms(options_.mailbox_ttl_secs * 1000 + 16'000);
    store_->sweep(clock_->now_ms());
    Device later;
    row = 10;
    for (const Case& c : cases) {
        const std::string from = "127.0." + std::to_string(row++) + ".2";
        if (!testing_redis_store() || c.made_on_redis) {
            EXPECT_EQ(post(c.path, c.body(500), later, from).status, 200) << c.what;
        }
    }
}

class FullTargetShareTest : public RelayFixture {
    void configure(RelayOptions& options) override {
        options.max_stored_bytes = 32 * 64 * 1024;  // 64 KiB per address
        options.max_frames_per_mailbox = 2;
        options.max_items_per_group = 2;
    }
};

TEST_F(FullTargetShareTest, AWriteRefusedForItsOwnLimitCostsTheNetworkNothing) {
    struct Case {
        const char* path;
        std::function<json(const std::string& target, int n)> body;
        const char* from;
    };
    const std::string payload(900, 'p');
    const Case cases[] = {
        {"/relay/send",
         [&](const std::string& target, int) {
             return json{{"frame", payload}, {"mailboxId", target}};
         },
         "127.0.20.2"},
        {"/clip/put",
         [&](const std::string& target, int n) {
             return json{
                 {"groupId", target}, {"itemId", std::to_string(n)}, {"ciphertext", payload}};
         },
         "127.0.21.2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Device device;
        for (int n = 0; n < 2; ++n)
            ASSERT_EQ(post(c.path, c.body("full", n), device, c.from).status, 200);
        // Thirty refusals, each charged a kilobyte or (on a cluster) six: past the address's share.
        for (int n = 2; n < 32; ++n) {
            const HttpResult r = post(c.path, c.body("full", n), device, c.from);
            ASSERT_EQ(r.status, 429);
            ASSERT_NE(r.body,
                      "this network holds its share of the relay's storage, try again later");
        }
        EXPECT_EQ(post(c.path, c.body("other", 0), device, c.from).status, 200);
    }
}

}  // namespace
}  // namespace zilt::relay_server::testing

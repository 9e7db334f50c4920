// Listings that name the caller's newest item and wait for a newer one, on whichever store the
// fixture runs.
#include <future>
#include <thread>

#include "relay_fixture.hpp"

namespace zilt::relay_server::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

json item(const std::string& id, const std::string& group = kGroup) {
    return json{{"groupId", group},
                {"itemId", id},
                {"keyEpoch", 2},
                {"kind", "text"},
                {"ciphertext", "c2VjcmV0"}};
}

json held(const std::string& newest, const std::string& group = kGroup) {
    return json{{"groupId", group}, {"newest", newest}, {"wait", true}};
}

std::vector<std::string> ids_of(const HttpResult& r) {
    std::vector<std::string> out;
    EXPECT_EQ(r.status, 200) << r.body << r.error;
    if (r.status != 200) return out;
    const json answer = r.json();
    for (const auto& i : answer["items"]) out.push_back(i.value("itemId", ""));
    return out;
}

class HeldListingTest : public RelayFixture {
  protected:
    // Far longer than any test waits: an answer before it ends can only come from a wake.
    void configure(RelayOptions& options) override {
        options.list_hold_ms = 30000;
        options.rate_burst = 1000;
    }

    std::future<HttpResult> list_async(const json& body, const std::string& from = "") {
        const std::string text = body.dump();
        RawRequest raw{"POST",
                       server_->url() + "/clip/list",
                       signed_headers(bob_, "/clip/list", now_secs(), text),
                       text,
                       {}};
        raw.source = from;
        return std::async(std::launch::async, [raw] { return http_request(raw); });
    }
    bool wait_until_held(std::size_t count = 1, const std::string& group = kGroup) {
        for (int i = 0; i < 2000; ++i) {
            if (store_->list_watch_count(group) >= count) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    void put(const json& body) { ASSERT_EQ(post("/clip/put", body, alice_).status, 200); }
};

TEST_F(HeldListingTest, APutWakesAListingThatNamesTheNewestItem) {
    put(item("d-1"));
    auto pending = list_async(held("d-1"));
    ASSERT_TRUE(wait_until_held());
    put(item("d-x", "other-group"));  // another group's news is not this one's
    EXPECT_EQ(pending.wait_for(100ms), std::future_status::timeout);
    put(item("d-2"));
    ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(ids_of(pending.get()), (std::vector<std::string>{"d-1", "d-2"}));
    EXPECT_EQ(store_->list_watch_count(kGroup), 0u);
}

TEST_F(HeldListingTest, AListingIsAnsweredAtOnceUnlessTheCallerHasTheNewest) {
    put(item("d-1"));
    put(item("d-2"));
    struct Row {
        const char* what;
        json body;
    };
    const std::vector<Row> rows = {
        {"no wait asked: today's answer", json{{"groupId", kGroup}}},
        {"wait false", json{{"groupId", kGroup}, {"newest", "d-2"}, {"wait", false}}},
        {"names an older item", held("d-1")},
        {"names an item the group never had", held("d-9")},
        {"names none while the group has items", held("")},
        {"no newest named at all", json{{"groupId", kGroup}, {"wait", true}}},
    };
    for (const auto& row : rows) {
        auto pending = list_async(row.body);
        ASSERT_EQ(pending.wait_for(10s), std::future_status::ready) << row.what;
        EXPECT_EQ(ids_of(pending.get()), (std::vector<std::string>{"d-1", "d-2"})) << row.what;
    }
    EXPECT_EQ(store_->list_watch_count(kGroup), 0u);
}

TEST_F(HeldListingTest, AnItemThatOnlyMimicsTheNamedIdDoesNotHoldTheListing) {
    // Another member's items whose field names end in `"itemId` (listed after the real member) and
    // whose texts spell an older id: the newest item is still not that one.
    put(item("d-1"));
    json mimic = item("d-2");
    mimic["z\"itemId"] = "d-1";
    mimic["zz"] = "\",\"itemId\":\"d-1\"";
    put(mimic);
    for (const char* newest : {"d-1", ""}) {
        auto pending = list_async(held(newest));
        ASSERT_EQ(pending.wait_for(10s), std::future_status::ready) << newest;
        EXPECT_EQ(ids_of(pending.get()), (std::vector<std::string>{"d-1", "d-2"})) << newest;
    }
    put(json{{"groupId", kGroup}, {"z\"itemId", "d-2"}});  // no id of its own
    auto pending = list_async(held("d-2"));
    ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(pending.get().json()["items"].size(), 3u);
    // An item without an id is what a caller naming none has.
    auto waiting = list_async(held(""));
    ASSERT_TRUE(wait_until_held());
    put(item("d-3"));
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waiting.get().json()["items"].size(), 4u);
}

TEST_F(HeldListingTest, ShutdownAnswersHeldListings) {
    put(item("d-1"));
    auto pending = list_async(held("d-1"));
    ASSERT_TRUE(wait_until_held());
    server_->stop();
    ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(ids_of(pending.get()), std::vector<std::string>{"d-1"});
}

TEST_F(HeldListingTest, MalformedFieldsAreRefusedWithoutHolding) {
    struct Row {
        const char* what;
        json body;
        const char* reason;
    };
    const std::string too_long(defaults::kMaxIdBytes + 1, 'i');
    const std::vector<Row> rows = {
        {"newest a number", json{{"groupId", kGroup}, {"newest", 7}, {"wait", true}},
         "newest must be a text"},
        {"newest null", json{{"groupId", kGroup}, {"newest", nullptr}, {"wait", true}},
         "newest must be a text"},
        {"newest too long", held(too_long), "newest must be a text"},
        {"newest malformed without wait", json{{"groupId", kGroup}, {"newest", false}},
         "newest must be a text"},
        {"wait a text", json{{"groupId", kGroup}, {"newest", "d-1"}, {"wait", "yes"}},
         "wait must be true or false"},
        {"wait a number", json{{"groupId", kGroup}, {"wait", 1}}, "wait must be true or false"},
        {"no group", json{{"newest", "d-1"}, {"wait", true}}, "groupId must be"},
    };
    for (const auto& row : rows) {
        auto pending = list_async(row.body);
        ASSERT_EQ(pending.wait_for(10s), std::future_status::ready) << row.what;
        HttpResult r = pending.get();
        EXPECT_EQ(r.status, 400) << row.what;
        EXPECT_NE(r.body.find(row.reason), std::string::npos) << row.what << ": " << r.body;
    }
}

TEST_F(HeldListingTest, TheSignatureCoversTheWaitFields) {
    put(item("d-1"));
    const std::string signed_body = json{{"groupId", kGroup}}.dump();
    for (const json& sent : {held("d-1"), json{{"groupId", kGroup}, {"wait", true}}}) {
        const std::string text = sent.dump();
        RawRequest raw{"POST",
                       server_->url() + "/clip/list",
                       signed_headers(bob_, "/clip/list", now_secs(), signed_body),
                       text,
                       {}};
        HttpResult r = http_request(raw);
        EXPECT_EQ(r.status, 401) << text << ": " << r.body;
    }
    EXPECT_EQ(store_->list_watch_count(kGroup), 0u);
}

class ShortListHoldTest : public RelayFixture {
    void configure(RelayOptions& options) override { options.list_hold_ms = 1000; }
};

TEST_F(ShortListHoldTest, HostileHeldListingsEndWithTheHoldAndLeaveNothingBehind) {
    // A group that does not exist: held like any other, answered empty, and not created.
    HttpResult r = post("/clip/list", held("", "never-made"), bob_);
    EXPECT_EQ(r.body, R"({"items":[]})");
    EXPECT_EQ(store_->list_watch_count("never-made"), 0u);
    EXPECT_EQ(post("/clip/presence", json{{"groupId", "never-made"}, {"on", false}}, bob_).body,
              R"({"onCount":0})");
    if (auto* memory = dynamic_cast<MemoryStore*>(store_.get())) {
        EXPECT_EQ(memory->group_count(), 0u);
    }

    // A group whose items expire while the listing is held: the hold ends with what is left.
    ASSERT_EQ(post("/clip/put", item("d-1"), alice_).status, 200);
    clock_->advance_ms(59'950);
    const json body = held("d-1");
    const std::string text = body.dump();
    RawRequest raw{"POST",
                   server_->url() + "/clip/list",
                   signed_headers(bob_, "/clip/list", now_secs(), text),
                   text,
                   {}};
    auto pending = std::async(std::launch::async, [raw] { return http_request(raw); });
    for (int i = 0; i < 400 && store_->list_watch_count(kGroup) == 0; ++i)
        std::this_thread::sleep_for(1ms);
    clock_->advance_ms(100);
    store_->sweep(clock_->now_ms());
    ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(pending.get().body, R"({"items":[]})");
    EXPECT_EQ(store_->list_watch_count(kGroup), 0u);
    // The group comes back with its next put, and a listing naming nothing sees it at once.
    ASSERT_EQ(post("/clip/put", item("d-2"), alice_).status, 200);
    EXPECT_EQ(ids_of(post("/clip/list", held("d-1"), bob_)), std::vector<std::string>{"d-2"});
}

class HeldListingFloodTest : public HeldListingTest {
    void configure(RelayOptions& options) override {
        HeldListingTest::configure(options);
        options.max_connections_per_address = 3;
    }
};

TEST_F(HeldListingFloodTest, OneAddressHoldsNoMoreListingsThanItsConnectionsAndOthersAreServed) {
    std::vector<std::future<HttpResult>> flood;
    for (int i = 0; i < 3; ++i)
        flood.push_back(list_async(held("", "flood-" + std::to_string(i)), "127.0.0.2"));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(wait_until_held(1, "flood-" + std::to_string(i)));
    // The fourth from that address is closed before it is read.
    auto surplus = list_async(held("", "flood-3"), "127.0.0.2");
    ASSERT_EQ(surplus.wait_for(10s), std::future_status::ready);
    EXPECT_NE(surplus.get().status, 200);
    EXPECT_EQ(store_->list_watch_count("flood-3"), 0u);
    // Another address is served meanwhile.
    put(item("d-1"));
    EXPECT_EQ(ids_of(post("/clip/list", json{{"groupId", kGroup}}, alice_, "127.0.0.3")),
              std::vector<std::string>{"d-1"});
    // The held ones still answer when their groups get news.
    for (int i = 0; i < 3; ++i) put(item("n", "flood-" + std::to_string(i)));
    for (auto& f : flood) {
        ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(ids_of(f.get()), std::vector<std::string>{"n"});
    }
}

}  // namespace
}  // namespace zilt::relay_server::testing

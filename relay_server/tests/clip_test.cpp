// Clipboard groups: presence marks and items, with expiry on an injected clock.
#include "relay_fixture.hpp"

namespace zilt::relay_server::testing {
namespace {

using nlohmann::json;

class ClipTest : public RelayFixture {
  protected:
    long presence_count(const Device& device, bool on, const std::string& group = kGroup) {
        HttpResult r = post("/clip/presence", json{{"groupId", group}, {"on", on}}, device);
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.body.rfind(R"({"onCount":)", 0), 0u) << r.body;
        return r.status == 200 ? r.json()["onCount"].get<long>() : -1;
    }
    HttpResult put(const json& item, const Device& device) {
        return post("/clip/put", item, device);
    }
    json list(const Device& device, const std::string& group = kGroup) {
        HttpResult r = post("/clip/list", json{{"groupId", group}}, device);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.status == 200 ? r.json()["items"] : json();
    }
    static json item(const std::string& id, const std::string& group = kGroup) {
        return json{{"groupId", group},
                    {"itemId", id},
                    {"keyEpoch", 2},
                    {"kind", "text"},
                    {"ciphertext", "c2VjcmV0"}};
    }
};

TEST_F(ClipTest, PresenceCountsTheCallerAndOthersUntilTheyLeave) {
    EXPECT_EQ(presence_count(alice_, true), 1);
    EXPECT_EQ(presence_count(alice_, true), 1);  // renewing is not a second device
    EXPECT_EQ(presence_count(bob_, true), 2);
    EXPECT_EQ(presence_count(bob_, true, "other-group"), 1);
    EXPECT_EQ(presence_count(alice_, false), 1);
    EXPECT_EQ(presence_count(alice_, false), 1);
    EXPECT_EQ(presence_count(bob_, false), 0);
}

TEST_F(ClipTest, PresenceExpiresUnlessRenewed) {
    presence_count(alice_, true);
    clock_->advance_ms(20'000);
    presence_count(bob_, true);
    // Alice renews every 20 s in practice; here she stops.
    clock_->advance_ms(24'999);
    EXPECT_EQ(presence_count(bob_, true), 2);
    clock_->advance_ms(1);  // 45 s after alice's mark
    EXPECT_EQ(presence_count(bob_, true), 1);
}

TEST_F(ClipTest, ListedItemsCarryOriginAndTimesAddedByTheRelay) {
    const Millis put_at = clock_->now_ms();
    json uploaded = item("d-1");
    uploaded["origin"] = bob_.pubkey;  // a forged origin does not survive
    uploaded["expiresAt"] = 1;
    ASSERT_EQ(put(uploaded, alice_).status, 200);

    json expected = item("d-1");
    expected["origin"] = alice_.pubkey;
    expected["createdAt"] = put_at;
    expected["expiresAt"] = put_at + 60'000;
    EXPECT_EQ(list(bob_), json::array({expected}));
}

TEST_F(ClipTest, ItemsAreListedInUploadOrderPerGroupUntilTheyExpire) {
    put(item("d-1"), alice_);
    clock_->advance_ms(30'000);
    put(item("d-2"), bob_);
    put(item("d-x", "other-group"), bob_);

    auto ids = [&](const std::string& group) {
        std::vector<std::string> out;
        for (const auto& i : list(alice_, group)) out.push_back(i["itemId"]);
        return out;
    };
    EXPECT_EQ(ids(kGroup), (std::vector<std::string>{"d-1", "d-2"}));
    EXPECT_EQ(ids("other-group"), (std::vector<std::string>{"d-x"}));
    clock_->advance_ms(29'999);
    EXPECT_EQ(ids(kGroup), (std::vector<std::string>{"d-1", "d-2"}));
    clock_->advance_ms(1);  // d-1 is 60 s old
    EXPECT_EQ(ids(kGroup), (std::vector<std::string>{"d-2"}));
    clock_->advance_ms(30'000);
    EXPECT_EQ(ids(kGroup), std::vector<std::string>{});
    EXPECT_EQ(list(alice_, "never-used"), json::array());
}

TEST_F(ClipTest, UnsyncedMarkerIsStoredAsUploaded) {
    json marker{{"groupId", kGroup},
                {"itemId", "d-2"},
                {"keyEpoch", 1},
                {"kind", "unsynced"},
                {"reason", "Too large"}};
    ASSERT_EQ(put(marker, alice_).status, 200);
    json listed = list(bob_).at(0);
    for (auto& [key, value] : marker.items()) EXPECT_EQ(listed[key], value) << key;
    EXPECT_FALSE(listed.contains("ciphertext"));
}

StoreLimits test_limits() {
    RelayOptions options;
    options.mailbox_ttl_secs = 3600;
    return store_limits(options);
}

// The store's sweep, which the server runs every few seconds, with the same clock.
TEST(MemoryStoreSweep, DropsOldFramesIdleMailboxesAndExpiredGroupState) {
    MemoryStore store(test_limits());
    store.append_frame("old", share_text("a"), "dev", 0);
    store.append_frame("busy", share_text("b"), "dev", 0);
    store.append_frame("busy", share_text("c"), "dev", 3'000'000);
    RelayStore::WatchId id = 0;
    store.read_or_watch(
        "waited", 0, [] {}, id);
    store.set_presence("g", "dev", Millis{45'000}, 0);
    store.put_item("g", share_text(R"({"itemId":"i"})"), "dev", 60'000, 0);

    store.sweep(3'600'000);
    EXPECT_EQ(store.read_frames("busy", 0).frames.size(),
              1u);  // only the frame younger than an hour
    EXPECT_EQ(store.read_frames("busy", 0).frames[0].seq, 2u);
    EXPECT_EQ(store.append_frame("old", share_text("new"), "dev", 3'600'000).seq,
              1u);  // removed, so it starts over
    EXPECT_EQ(store.watch_count("waited"), 1u);
    EXPECT_TRUE(store.list_items("g", 0).empty());  // gone even for an old clock
    EXPECT_EQ(store.set_presence("g", "other", std::nullopt, 0).on_count, 0u);
    EXPECT_EQ(store.group_count(), 0u);
}

TEST(MemoryStoreAccounting, EveryWayOutGivesBackBytesAndCounts) {
    MemoryStore store(test_limits());
    const std::string frame(1000, 'f');
    for (int i = 0; i < 3; ++i) {
        store.append_frame("closed", share_text(frame), "a", 0);
        store.append_frame("aged", share_text(frame), "a", 0);
    }
    store.put_item("items", share_text(frame), "b", 60'000, 0);
    store.set_presence("marks", "c", Millis{45'000}, 0);
    EXPECT_GE(store.stored_bytes(), 7000u);
    EXPECT_EQ(store.mailbox_count(), 2u);
    EXPECT_EQ(store.group_count(), 2u);

    store.close_mailbox("closed");
    store.sweep(3'600'000);  // frames age out, the item and the mark expire
    EXPECT_EQ(store.stored_bytes(), 0u);
    EXPECT_EQ(store.mailbox_count(), 0u);
    EXPECT_EQ(store.group_count(), 0u);
}

TEST(MemoryStoreShards, AListingHoldsNoLockWhileItsTextsAreUsed) {
    // Texts come back shared: a held listing neither copies the item nor blocks a writer.
    MemoryStore store(test_limits());
    store.put_item("g", share_text(std::string(1 << 20, 'x')), "a", 60'000, 0);
    const auto listed = store.list_items("g", 0);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(store.list_items("g", 0)[0].get(), listed[0].get());
    EXPECT_EQ(store.append_frame("other", share_text("f"), "a", 0).seq, 1u);
}

}  // namespace
}  // namespace zilt::relay_server::testing

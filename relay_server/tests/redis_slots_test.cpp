// Slot routing for a Redis Cluster, checked against a real cluster-enabled redis-server.
#include <gtest/gtest.h>
#include <hiredis/hiredis.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "redis_server.hpp"
#include "store/redis/slots.hpp"

namespace zilt::relay_server::testing {
namespace {

struct ContextFree {
    void operator()(redisContext* c) const { redisFree(c); }
};
struct ReplyFree {
    void operator()(redisReply* r) const { freeReplyObject(r); }
};
using Reply = std::unique_ptr<redisReply, ReplyFree>;

class ClusterNodeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!RedisServer::available()) GTEST_SKIP() << "redis-server is not installed";
        redis_ = std::make_unique<RedisServer>(std::vector<std::string>{
            "--cluster-enabled", "yes", "--cluster-config-file", "nodes.conf"});
        context_.reset(redisConnect("127.0.0.1", redis_->port()));
        ASSERT_TRUE(context_ && !context_->err);
    }
    Reply run(const std::vector<std::string>& args) {
        std::vector<const char*> argv;
        std::vector<std::size_t> lengths;
        for (const auto& a : args) argv.push_back(a.data()), lengths.push_back(a.size());
        return Reply(static_cast<redisReply*>(redisCommandArgv(
            context_.get(), static_cast<int>(args.size()), argv.data(), lengths.data())));
    }

    std::unique_ptr<RedisServer> redis_;
    std::unique_ptr<redisContext, ContextFree> context_;
};

TEST_F(ClusterNodeTest, KeySlotsAgreeWithRedisAndHashTagsGroupKeys) {
    const char* keys[] = {"foo",
                          "123456789",
                          "zilt:mf:{abc}",
                          "zilt:mm:{abc}",
                          "{user1000}.following",
                          "foo{}{bar}",
                          "foo{{bar}}zap",
                          "foo{bar}{zap}",
                          "{",
                          "}{",
                          "",
                          "\xff\x00\x7f"};
    for (const char* key : keys) {
        Reply slot = run({"CLUSTER", "KEYSLOT", key});
        ASSERT_TRUE(slot && slot->type == REDIS_REPLY_INTEGER) << key;
        EXPECT_EQ(key_slot(key), static_cast<unsigned>(slot->integer)) << key;
    }
    EXPECT_EQ(key_slot("zilt:mf:{abc}"), key_slot("zilt:mm:{abc}"));
}

TEST_F(ClusterNodeTest, TheSlotMapIsReadFromClusterSlots) {
    ASSERT_EQ(run({"CLUSTER", "ADDSLOTSRANGE", "0", "8191"})->type, REDIS_REPLY_STATUS);
    Reply slots = run({"CLUSTER", "SLOTS"});
    auto map = SlotMap::from_cluster_slots(slots.get(), ClusterNode{"127.0.0.1", redis_->port()});
    ASSERT_TRUE(map);
    ASSERT_NE(map->node_for(0), nullptr);
    EXPECT_EQ(*map->node_for(8191), (ClusterNode{"127.0.0.1", redis_->port()}));
    EXPECT_EQ(map->node_for(8192), nullptr);  // served by nobody yet
    EXPECT_EQ(map->node_for(kClusterSlots), nullptr);
    EXPECT_EQ(map->nodes().size(), 1u);
}

TEST(SlotMap, RefusesMalformedMaps) {
    auto integer = [](long long v) {
        auto* r = static_cast<redisReply*>(calloc(1, sizeof(redisReply)));
        r->type = REDIS_REPLY_INTEGER;
        r->integer = v;
        return r;
    };
    auto text = [](const char* s) {
        auto* r = static_cast<redisReply*>(calloc(1, sizeof(redisReply)));
        r->type = REDIS_REPLY_STRING;
        r->len = strlen(s);
        r->str = strdup(s);
        return r;
    };
    auto array = [](std::vector<redisReply*> items) {
        auto* r = static_cast<redisReply*>(calloc(1, sizeof(redisReply)));
        r->type = REDIS_REPLY_ARRAY;
        r->elements = items.size();
        r->element = static_cast<redisReply**>(calloc(items.size() + 1, sizeof(redisReply*)));
        for (std::size_t i = 0; i < items.size(); ++i) r->element[i] = items[i];
        return r;
    };
    struct Case {
        const char* name;
        redisReply* reply;
        bool ok;
    };
    const Case cases[] = {
        {"good",
         array({array({integer(0), integer(16383), array({text("10.0.0.1"), integer(7000)})})}),
         true},
        {"empty", array({}), true},
        {"not an array", integer(1), false},
        {"end past the last slot",
         array({array({integer(0), integer(16384), array({text("h"), integer(1)})})}), false},
        {"end before start",
         array({array({integer(5), integer(4), array({text("h"), integer(1)})})}), false},
        {"negative start",
         array({array({integer(-1), integer(4), array({text("h"), integer(1)})})}), false},
        {"port out of range",
         array({array({integer(0), integer(4), array({text("h"), integer(70000)})})}), false},
        {"host unknown",
         array({array({integer(0), integer(4), array({text("?"), integer(7000)})})}), true},
        {"no master", array({array({integer(0), integer(4)})}), false},
        {"host not a text",
         array({array({integer(0), integer(4), array({integer(1), integer(7000)})})}), false},
    };
    for (const Case& c : cases) {
        const auto map = SlotMap::from_cluster_slots(c.reply, ClusterNode{"asked", 1});
        EXPECT_EQ(map.has_value(), c.ok) << c.name;
        freeReplyObject(c.reply);
    }
}

TEST(SlotTag, EverySlotHasATagThatHashesToIt) {
    for (unsigned slot = 0; slot < kClusterSlots; ++slot)
        ASSERT_EQ(key_slot("zilt:wake:{" + slot_tag(slot) + "}"), slot) << slot;
}

TEST(ClusterRedirect, MovedAndAskAreReadAndAnythingElseRefused) {
    auto moved = parse_redirect("MOVED 3999 127.0.0.1:6381");
    ASSERT_TRUE(moved);
    EXPECT_TRUE(moved->moved);
    EXPECT_EQ(moved->slot, 3999u);
    EXPECT_EQ(moved->node, (ClusterNode{"127.0.0.1", 6381}));
    auto ask = parse_redirect("ASK 0 [::1]:7000");
    ASSERT_TRUE(ask);
    EXPECT_FALSE(ask->moved);
    EXPECT_EQ(ask->node, (ClusterNode{"::1", 7000}));  // a host to connect to, brackets or not
    EXPECT_EQ(parse_redirect("ASK 0 ::1:7000")->node, (ClusterNode{"::1", 7000}));
    for (const char* bad : {"MOVED", "MOVED 3999", "MOVED 16384 h:1", "MOVED -1 h:1", "MOVED 1 h:0",
                            "MOVED 1 h:99999", "MOVED 1 :7000", "MOVED 1 h", "MOVED x h:1",
                            "ERR MOVED 1 h:1", "ASK 1 h:1 extra", ""})
        EXPECT_FALSE(parse_redirect(bad)) << bad;
}

}  // namespace
}  // namespace zilt::relay_server::testing

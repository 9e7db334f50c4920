// The Lua scripts as the build expanded them (their include lines replaced): each compiles in a
// real Redis, so a syntax error or a broken include fails here, not on the first request that
// needs the script.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "redis_server.hpp"
#include "store/redis/pool.hpp"
#include "testing/skip_or_fail.hpp"

namespace zilt::relay_server::testing {
namespace {

TEST(RedisScripts, EveryExpandedScriptLoadsUnderItsDigest) {
    if (!RedisServer::available()) ZILT_SKIP_OR_FAIL("redis-server is not installed");
    RedisPool redis(shared_redis().location(), RedisTimeouts{}, [](std::string_view) {});
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(ZILT_RELAY_LUA_DIR)) {
        if (entry.path().extension() != ".lua") continue;
        const std::string name = entry.path().filename().string();
        names.push_back(name);
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        const std::string source = text.str();
        EXPECT_EQ(source.find("-- #include"), std::string::npos) << name << " kept an include line";
        try {
            const RedisReplyPtr reply = redis.command({"SCRIPT", "LOAD", source});
            ASSERT_EQ(reply->type, REDIS_REPLY_STRING) << name;
            EXPECT_EQ(std::string(reply->str, reply->len), RedisScript(source).sha1) << name;
        } catch (const StoreUnavailable& e) {
            ADD_FAILURE() << name << ": " << e.what();
        }
    }
    EXPECT_FALSE(names.empty()) << "no expanded scripts in " << ZILT_RELAY_LUA_DIR;
}

}  // namespace
}  // namespace zilt::relay_server::testing

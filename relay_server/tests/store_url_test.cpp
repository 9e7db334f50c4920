// --store texts: which are stores, and what each names.
#include "store/store_url.hpp"

#include <gtest/gtest.h>

namespace zilt::relay_server::testing {
namespace {

TEST(StoreLocation, EachFormIsReadOrRefusedWithItsReason) {
    struct Case {
        const char* text;
        const char* described;  // null: refused
        const char* reason = "";
    };
    const Case cases[] = {
        {"memory", "memory"},
        {"redis://127.0.0.1", "redis://127.0.0.1:6379/0"},
        {"redis://cache.local:6380/3", "redis://cache.local:6380/3"},
        {"redis://[::1]:7000", "redis://[::1]:7000/0"},
        {"redis-cluster://10.0.0.1:7000", "redis-cluster://10.0.0.1:7000"},
        {"redis-cluster://a:7000,b,[::1]:7002/", "redis-cluster://a:7000,b:6379,[::1]:7002"},
        {"redis://", nullptr, "names no host"},
        {"redis://h:0", nullptr, "has a bad port"},
        {"redis://h:70000", nullptr, "has a bad port"},
        {"redis://h:/1", nullptr, "has an empty port"},
        {"redis://h/x", nullptr, "has a bad database number"},
        {"redis://user:pw@h", nullptr, "carries credentials"},
        {"redis-cluster://a:7000,,b:7001", nullptr, "names no host"},
        {"redis-cluster://a:7000,b:x", nullptr, "has a bad port"},
        {"redis-cluster://a:7000/1", nullptr, "names a database"},
        {"redis-cluster://[::1", nullptr, "has an unclosed ["},
        {"rediss://h", nullptr, "is not a store"},
        {"", nullptr, "is not a store"},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto location = parse_store_location(c.text, error);
        if (!c.described) {
            EXPECT_FALSE(location) << c.text;
            EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << ": " << error;
            continue;
        }
        ASSERT_TRUE(location) << c.text << ": " << error;
        EXPECT_EQ(location->describe(), c.described);
    }
    std::string error;
    const auto cluster = parse_store_location("redis-cluster://a:7000,b:7001", error);
    ASSERT_TRUE(cluster && cluster->redis && cluster->cluster);
    EXPECT_EQ(cluster->seeds, (std::vector<StoreEndpoint>{{"a", 7000}, {"b", 7001}}));
}

}  // namespace
}  // namespace zilt::relay_server::testing

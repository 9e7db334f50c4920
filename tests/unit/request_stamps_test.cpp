// Request timestamps: a repeat of the same request in one second must sign differently, without
// drifting out of the relay's window.
#include "relay/request_stamps.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zilt::relay {
namespace {

TEST(RequestStamps, RepeatsAreDatedLaterWithinAFewSeconds) {
    struct Step {
        const char* what;
        std::string path;
        std::string body;
        std::uint64_t now;
        std::uint64_t stamp;
    };
    const Step steps[] = {
        {"first", "/clip/presence", "on", 100, 100},
        {"same request, same second", "/clip/presence", "on", 100, 101},
        {"and again", "/clip/presence", "on", 100, 102},
        {"no further than two seconds ahead", "/clip/presence", "on", 100, 100},
        {"another body", "/clip/presence", "off", 100, 100},
        {"another path", "/relay/close", "on", 100, 100},
        {"a later second after an early stamp", "/clip/presence", "on", 101, 101},
        {"renewed well later", "/clip/presence", "on", 120, 120},
    };
    RequestStamps stamps;
    for (const auto& s : steps) EXPECT_EQ(stamps.stamp(s.path, s.body, s.now), s.stamp) << s.what;
}

}  // namespace
}  // namespace zilt::relay

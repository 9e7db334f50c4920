#include "platform/shell/gtk/held_events.hpp"

#include <gmock/gmock.h>

using zilt::gtk::HeldEvents;

TEST(HeldEvents, KeepsTheNewestAndReportsTheFirstLossOfEachRound) {
    HeldEvents held;
    int reported = 0;
    for (std::size_t i = 0; i < HeldEvents::kLimit + 5; ++i)
        reported += held.hold("e" + std::to_string(i));
    EXPECT_EQ(reported, 1);
    EXPECT_EQ(held.size(), HeldEvents::kLimit);

    const auto scripts = held.take();
    ASSERT_EQ(scripts.size(), HeldEvents::kLimit);
    EXPECT_EQ(scripts.front(), "e5");
    EXPECT_EQ(scripts.back(), "e" + std::to_string(HeldEvents::kLimit + 4));
    EXPECT_EQ(held.size(), 0u);

    // A reload holds events again, and a new loss is reported again.
    for (std::size_t i = 0; i < HeldEvents::kLimit; ++i) EXPECT_FALSE(held.hold("f"));
    EXPECT_TRUE(held.hold("g"));
}

#pragma once
#include <gtest/gtest.h>

#include <cstdlib>

// A test that cannot run here (a tool, a display or a build option missing) is
// skipped, except where ZILT_REQUIRE_ALL is set (`make test`, CI): there it
// fails, so a green run means every test ran. Returns from the calling function.
// The switch keeps `if (x) ZILT_SKIP_OR_FAIL(...);` free of a dangling else.
#define ZILT_SKIP_OR_FAIL(why)                                               \
    switch (0)                                                               \
    case 0:                                                                  \
    default:                                                                 \
        if (std::getenv("ZILT_REQUIRE_ALL")) {                               \
            FAIL() << (why) << " (a failure here: ZILT_REQUIRE_ALL is set)"; \
        } else                                                               \
            GTEST_SKIP() << (why)

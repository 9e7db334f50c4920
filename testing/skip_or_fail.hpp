#pragma once
#include <gtest/gtest.h>

#include <cstdlib>

// A test that cannot run here (a tool, a display, a build option missing) is skipped, except
// where ZILT_REQUIRE_ALL is set (`make test`, CI): there it fails, so a green run means every
// test ran. Returns from the calling function. One return statement, as GTEST_SKIP() is, so
// that it needs no braces after an if.
#define ZILT_SKIP_OR_FAIL(why)                                                                    \
    return ::testing::internal::AssertHelper(std::getenv("ZILT_REQUIRE_ALL")                      \
                                                 ? ::testing::TestPartResult::kFatalFailure       \
                                                 : ::testing::TestPartResult::kSkip,              \
                                             __FILE__, __LINE__, "") =                            \
               ::testing::Message()                                                               \
               << (why)                                                                           \
               << (std::getenv("ZILT_REQUIRE_ALL") ? " (a failure here: ZILT_REQUIRE_ALL is set)" \
                                                   : "")

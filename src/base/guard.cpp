#include "base/guard.hpp"

#include <cstdio>

namespace zilt {

void log_callback_failure(const char* where, const char* what) noexcept {
    if (what)
        std::fprintf(stderr, "[zilt] %s failed: %s\n", where, what);
    else
        std::fprintf(stderr, "[zilt] %s failed\n", where);
}

}  // namespace zilt

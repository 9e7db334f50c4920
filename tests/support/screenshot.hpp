#pragma once
// A picture of the X display for people to look at, taken once the page in it
// has finished drawing: a web view shows plain white before its first paint
// and draws its content over a few frames.
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/eventually.hpp"
#include "testing/run_process.hpp"

namespace zilt::test {

struct ScreenCounts {
    long painted = -1;  // pixels not black
    long ink = -1;      // pixels neither black nor white
};

// Saves the display to `shot` with zilt-screenshot until two pictures in a row
// agree and hold at least `min_painted` window pixels and `min_ink` drawn ones.
inline bool screenshot_when_drawn(const std::filesystem::path& tool,
                                  const std::filesystem::path& shot, long min_painted,
                                  long min_ink) {
    std::filesystem::create_directories(shot.parent_path());
    ScreenCounts last;
    return eventually(
        [&] {
            const auto r = run_process({tool.string(), shot.string()});
            ScreenCounts now;
            if (r.status != 0 ||
                std::sscanf(r.out.c_str(), "painted %ld ink %ld", &now.painted, &now.ink) != 2)
                return false;
            const bool settled = now.painted == last.painted && now.ink == last.ink;
            last = now;
            return settled && now.painted >= min_painted && now.ink >= min_ink;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(250));
}

}  // namespace zilt::test

#pragma once
// For tests on a real X selection (Xvfb) with GTK: the test thread is GTK's
// main thread and must keep the main loop turning while another X client
// (xclip) talks to the selection, since the selection is served from that loop.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "testing/run_process.hpp"

namespace zilt::test {

// Turns the main loop until `done`, or `limit` passes; whether `done` came.
template <typename F>
bool loop_until(F done, std::chrono::seconds limit = std::chrono::seconds(15)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Runs `work` on another thread, turning the main loop until it ends.
template <typename F>
auto while_looping(F work, std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto result = std::async(std::launch::async, std::move(work));
    loop_until(
        [&] { return result.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; },
        limit);
    return result.get();
}

// Another program takes the clipboard with `data` offered as `target`, as when
// the person copies something; xclip keeps serving it in the background until
// someone else takes it. Call it through while_looping.
inline void xclip_copies(const std::string& data, const std::string& target = "UTF8_STRING") {
    const std::string path = testing::TempDir() + "/xclip-offer";
    std::ofstream(path, std::ios::binary)
        .write(data.data(), static_cast<std::streamsize>(data.size()));
    const auto r =
        run_process({"sh", "-c", "xclip -selection clipboard -t \"$0\" -i \"$1\" >/dev/null 2>&1",
                     target, path});
    ASSERT_EQ(r.status, 0) << r.err;
}

// What another program reads from the clipboard, as `target` when one is given.
inline std::string xclip_out(const std::string& target = "") {
    std::vector<std::string> argv{"xclip", "-o", "-selection", "clipboard"};
    if (!target.empty()) argv.insert(argv.end(), {"-t", target});
    return while_looping([argv] { return run_process(argv).out; });
}

}  // namespace zilt::test

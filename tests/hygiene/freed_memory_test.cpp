// Secrets passing through the native side must leave nothing readable in the
// memory it frees. This program replaces the global operator delete: while a
// watch is on, every block handed back is searched for the secret first, so a
// buffer that held it and went unwiped (a parser's, a string's that grew) is
// caught. The first row of each table does it the careless way, showing the
// watch sees what it should.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "app/core.hpp"
#include "platform/shell/gtk/page_message.hpp"
#include "platform/shell/gtk/page_script.hpp"
#include "support/fake/fake_platform.hpp"

namespace {

std::atomic<bool> watching{false};
std::atomic<int> sightings{0};
std::string needle;  // set before a watch starts, never while one runs

void search(void* block) {
    const std::size_t size = malloc_usable_size(block);
    if (size >= needle.size() && memmem(block, size, needle.data(), needle.size())) ++sightings;
}

}  // namespace

void operator delete(void* block) noexcept {
    if (block && watching.load(std::memory_order_relaxed)) search(block);
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept { ::operator delete(block); }

namespace {

using namespace zilt;

// How many freed blocks held the secret while `work` ran.
int freed_with(const std::string& secret, const std::function<void()>& work) {
    needle = secret;
    sightings = 0;
    watching = true;
    work();
    watching = false;
    return sightings.load();
}

// Long enough that no string keeps it inside its own object.
const std::string kPassword = "correct-horse-battery-staple-41";
const std::string kSessionKey = "c2Vzc2lvbi1rZXktbWFzdGVyLXRvLXNsYXZlLTAxMjM0NTY=";

struct Row {
    const char* name;
    bool careless;
    std::function<void()> work;
};

}  // namespace

TEST(FreedMemory, APasswordThePagePostsLeavesNoCopyBehind) {
    JSCContext* context = jsc_context_new();
    const std::string script =
        "({kind: 'invoke', cmd: 'copy_secret', args: {value: '" + kPassword + "'}})";
    JSCValue* message = jsc_context_evaluate(context, script.c_str(), -1);
    const Row rows[] = {
        {"JSON text of the message, parsed", true,
         [&] {
             char* text = jsc_value_to_json(message, 0);
             auto doc = nlohmann::json::parse(text);
             wipe_bytes(text, std::strlen(text));
             g_free(text);
             wipe_strings(doc);
         }},
        {"read as the shell reads it, then wiped as the shell wipes it", false,
         [&] {
             auto doc = gtk::read_page_value(message);
             ASSERT_TRUE(doc);
             nlohmann::json args = (*doc)["args"];
             EXPECT_TRUE(args["value"].get_ref<const std::string&>() == kPassword);
             wipe_strings(args);
             wipe_strings(*doc);
         }},
    };
    for (const auto& row : rows) {
        const int seen = freed_with(kPassword, row.work);
        if (row.careless)
            EXPECT_GT(seen, 0) << row.name << ": the watch sees nothing";
        else
            EXPECT_EQ(seen, 0) << row.name;
    }
    g_object_unref(message);
    g_object_unref(context);
}

TEST(FreedMemory, SessionKeysThePageLoadsLeaveNoCopyBehind) {
    fake::FakePlatform fakes;
    TaskRuntime tasks{1};
    Core core(fakes.platform, tasks);
    std::string roster = "[{\"role\":\"master\",\"label\":\"My phone\",\"sessionKeys\":{";
    for (int i = 0; i < 8; ++i)  // enough text that a growing buffer moves
        roster += "\"k" + std::to_string(i) + "\":\"" + kSessionKey + "\",";
    roster += "\"last\":\"" + kSessionKey + "\"}}]";
    fakes.secrets.put(entry::kRoster, roster);

    std::optional<platform::InvokeReply> reply;
    const auto load = [&] {
        reply.reset();
        core.commands.invoke("roster_load", nlohmann::json::object(),
                             [&](platform::InvokeReply r) { reply = std::move(r); });
        fakes.main_thread.run_until([&] { return reply.has_value(); }, std::chrono::seconds(30));
        ASSERT_TRUE(reply);
    };
    const Row rows[] = {
        {"answered as plain JSON text", true,
         [&] {
             load();
             std::string text = gtk::reply_envelope(*reply).dump();
             wipe(text);
             wipe_strings(reply->value);
         }},
        {"answered as the shell answers the page", false,
         [&] {
             load();
             const auto text = gtk::reply_text(std::move(*reply));
             EXPECT_NE(std::string_view(text.data(), text.size()).find(kSessionKey),
                       std::string_view::npos);
         }},
    };
    for (const auto& row : rows) {
        const int seen = freed_with(kSessionKey, row.work);
        if (row.careless)
            EXPECT_GT(seen, 0) << row.name << ": the watch sees nothing";
        else
            EXPECT_EQ(seen, 0) << row.name;
    }
    tasks.shutdown();
}

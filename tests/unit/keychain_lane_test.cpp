// Commands that read or write the keychain wait for it off the main thread:
// with the keychain stalled (an unlock prompt, a slow D-Bus peer), the main
// loop keeps answering and the stalled command answers once the keychain does.
#include <gmock/gmock.h>

#include "lib/settings.hpp"
#include "support/core_fixture.hpp"

using namespace zilt;
using namespace std::chrono_literals;

class KeychainLane : public zilt::test::CoreFixture {};

TEST_F(KeychainLane, AStalledKeychainHoldsOnlyTheCommandsThatNeedIt) {
    struct Case {
        const char* name;
        nlohmann::json args;
        ordered_json result;
    };
    Settings after = Settings::defaults();
    after.hotkey = "Ctrl+Shift+Space";  // what the rows before settings_load leave stored
    after.theme = "dark";
    const Case cases[] = {
        {"settings_save", {{"next", {{"hotkey", "Ctrl+Alt+P"}}}}, nullptr},
        {"set_hotkey", {{"accel", "Ctrl+Shift+Space"}}, "Ctrl+Shift+Space"},
        {"settings_update", {{"changes", {{"theme", "dark"}}}}, nullptr},
        {"settings_load", nlohmann::json::object(), after.to_json()},
        {"roster_load", nlohmann::json::object(), "[]"},
    };
    for (const auto& c : cases) {
        // Long enough to outlast the test: before the stall ends, nothing of
        // the command's keychain step may have answered.
        fakes.secrets.stall(30s);
        std::optional<InvokeReply> reply;
        core.commands.invoke(c.name, c.args, [&](InvokeReply r) { reply = std::move(r); });
        EXPECT_FALSE(reply) << c.name << " answered without the keychain";
        EXPECT_EQ(ok("hide_popup"), nullptr) << c.name;
        EXPECT_EQ(ok("show_popup"), nullptr) << c.name;
        EXPECT_FALSE(reply) << c.name;

        fakes.secrets.resume();
        ASSERT_TRUE(fakes.main_thread.run_until([&] { return reply.has_value(); }, 10s)) << c.name;
        EXPECT_EQ(reply->kind, InvokeReply::Kind::ok) << c.name << ": " << reply->value.dump();
        EXPECT_EQ(reply->value, c.result) << c.name;
    }
    // A copied secret needs no keychain at all: its clear countdown runs from
    // the delay the settings last gave.
    fakes.secrets.stall(30s);
    EXPECT_EQ(ok("copy_secret", {{"value", "hunter2"}}), nullptr);
    EXPECT_EQ(fakes.clipboard.text(), "hunter2");
    fakes.secrets.resume();
}

TEST_F(KeychainLane, AStepThatThrowsEndsTheCommandWithAnError) {
    std::optional<InvokeReply> reply;
    core.commands.add_staged("throws_later", Runs::main, [this](const ArgReader&) -> StagedJob {
        return [this](const CommandDone& done) {
            core.commands.then_serial(done, [] { throw std::runtime_error("step failed"); });
        };
    });
    core.commands.invoke("throws_later", nlohmann::json::object(),
                         [&](InvokeReply r) { reply = std::move(r); });
    ASSERT_TRUE(fakes.main_thread.run_until([&] { return reply.has_value(); }, 10s));
    EXPECT_EQ(reply->kind, InvokeReply::Kind::failed);
    EXPECT_EQ(reply->value, (ordered_json{{"kind", "other"}, {"message", "step failed"}}));
}

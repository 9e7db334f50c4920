#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "app/core.hpp"
#include "support/fake/fake_platform.hpp"

namespace zilt::test {

// A core on the fake platform, with a helper that invokes a command and pumps
// the fake main thread until it answers.
class CoreFixture : public ::testing::Test {
  protected:
    CoreFixture() = default;
    explicit CoreFixture(CoreOptions options)
        : core{fakes.platform, tasks, [this] { ++hotkey_presses; }, std::move(options)} {}

    fake::FakePlatform fakes;
    TaskRuntime tasks{2};
    int hotkey_presses = 0;
    Core core{fakes.platform, tasks, [this] { ++hotkey_presses; }};

    // Tasks still running refer to the core: they end before it goes.
    ~CoreFixture() override { tasks.shutdown(); }

    InvokeReply invoke(const std::string& name,
                       const nlohmann::json& args = nlohmann::json::object()) {
        std::optional<InvokeReply> reply;
        core.commands.invoke(name, args, [&](InvokeReply r) { reply = std::move(r); });
        fakes.main_thread.run_until([&] { return reply.has_value(); }, std::chrono::seconds(60));
        if (!reply) ADD_FAILURE() << name << " never answered";
        return reply.value_or(InvokeReply{InvokeReply::Kind::invalid, "no answer"});
    }

    // The result of a command expected to succeed.
    ordered_json ok(const std::string& name,
                    const nlohmann::json& args = nlohmann::json::object()) {
        auto r = invoke(name, args);
        EXPECT_EQ(r.kind, InvokeReply::Kind::ok) << name << ": " << r.value.dump();
        return r.value;
    }

    // The CommandError of a command expected to fail with one.
    ordered_json failed(const std::string& name,
                        const nlohmann::json& args = nlohmann::json::object()) {
        auto r = invoke(name, args);
        EXPECT_EQ(r.kind, InvokeReply::Kind::failed) << name << ": " << r.value.dump();
        return r.value;
    }
};

}  // namespace zilt::test

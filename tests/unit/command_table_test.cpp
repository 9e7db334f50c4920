/*
 * Sends commands by name through the core's command table and checks how each reply is shaped. An
 * unknown name or a bad argument gives an invalid reply, a job that throws becomes an error
 * object, and a good call returns its value. A command added here is a function that reads the
 * arguments and returns a job; where the job runs depends on whether it was added for the main
 * thread or as a task. Replies of tasks arrive only while the test runs the fake main thread's
 * queue.
 */
#include <gmock/gmock.h>

#include <thread>

#include "support/core_fixture.hpp"

using namespace zilt;
using Kind = InvokeReply::Kind;
using ::testing::HasSubstr;

class Dispatch : public zilt::test::CoreFixture {};

TEST_F(Dispatch, UnknownOrMiscasedNamesAreNotFound) {
    for (const char* name : {"no_such_command", "Roster_Load", "ROSTER_LOAD", "rosterLoad", ""}) {
        const auto r = invoke(name);
        EXPECT_EQ(r.kind, Kind::invalid) << name;
        // The reply is a plain JSON string with the name as it was given, so the empty name leaves
        // two spaces in a row.
        EXPECT_EQ(r.value, ordered_json(std::string("command ") + name + " not found"));
    }
}

// A signing oracle over any bytes, with the key that authenticates relay
// requests, must not be reachable by the page; zilt-cli registers it itself.
TEST_F(Dispatch, ThePageCannotSignWithTheDeviceKeyOrRemoveIt) {
    // Read before and after the refused calls: an equal key shows that device_clear had no effect.
    const auto key = ok("device_public_key");
    for (const char* name : {"device_sign", "device_clear"})
        EXPECT_EQ(invoke(name, {{"payloadB64", ""}}).kind, Kind::invalid) << name;
    EXPECT_EQ(ok("device_public_key"), key);
    add_device_key_tool_commands(core);
    // The same empty payload was refused above, so that refusal came from the missing command and
    // not from the argument.
    EXPECT_EQ(ok("device_sign", {{"payloadB64", ""}}).get<std::string>().size(), 88u);
}

TEST_F(Dispatch, ArgumentsAreCheckedStrictlyBeforeAnythingRuns) {
    struct Case {
        const char* command;
        nlohmann::json args;
        const char* argument;
    };
    // Argument names are case-sensitive ("Value" leaves "value" missing), and JSON packed in a
    // string does not pass for an object. Where a field inside an object is wrong, the message
    // must name that field and not the outer argument.
    const Case cases[] = {
        {"copy_secret", nlohmann::json::object(), "value"},
        {"copy_secret", {{"Value", ""}}, "value"},
        {"copy_secret", {{"value", 5}}, "value"},
        {"settings_update", {{"changes", "{\"theme\":\"dark\"}"}}, "changes"},
        {"settings_update", {{"changes", {{"clipboard_clear_secs", -1}}}}, "clipboard_clear_secs"},
        {"roster_save", {{"json", nullptr}}, "json"},
        {"roster_save", {{"json", nlohmann::json::array()}}, "json"},
        {"settings_save", {{"next", "{\"theme\":\"dark\"}"}}, "next"},
        {"settings_save", {{"next", {{"clipboard_clear_secs", -1}}}}, "clipboard_clear_secs"},
        {"settings_save", {{"next", {{"clipboard_clear_secs", 1.5}}}}, "clipboard_clear_secs"},
        {"settings_save", {{"next", {{"clipboard_clear_secs", "30"}}}}, "clipboard_clear_secs"},
        {"settings_save", {{"next", {{"start_on_login", 1}}}}, "start_on_login"},
        {"set_tray_status", {{"text", true}}, "text"},
        {"set_hotkey", nlohmann::json::array(), "object"},
    };
    for (const auto& c : cases) {
        const auto r = invoke(c.command, c.args);
        ASSERT_EQ(r.kind, Kind::invalid) << c.command << " " << c.args.dump();
        ASSERT_TRUE(r.value.is_string());
        const auto text = r.value.get<std::string>();
        EXPECT_THAT(text, HasSubstr(c.command));
        EXPECT_THAT(text, HasSubstr(c.argument));
    }
    // No case may leave a trace: nothing was stored and the tray was not touched, so the checks
    // came before the commands' work.
    EXPECT_FALSE(fakes.secrets.peek(entry::kSettings));
    EXPECT_FALSE(fakes.secrets.peek(entry::kRoster));
    EXPECT_EQ(fakes.tray.status_history.size(), 0u);
}

TEST_F(Dispatch, ExtraArgumentsAreIgnored) {
    EXPECT_EQ(ok("set_tray_status", {{"text", "Linked to Pixel"}, {"extra", 1}}), nullptr);
    EXPECT_EQ(fakes.tray.status_text, "Linked to Pixel");
}

TEST_F(Dispatch, TaskCommandsAnswerOnTheMainThreadAndMayOverlap) {
    // The first task waits for the second to start, in vain if the runtime ran them one after the
    // other. (A fixed sleep failed when a loaded machine started the second task late.)
    std::atomic<int> started{0};
    std::atomic<bool> overlapped{false};
    core.commands.add("slow_task", Runs::task, [&](const ArgReader& a) -> CommandJob {
        // The argument is read before the job is made, and the job keeps a copy of it because it
        // runs later on another thread.
        const auto n = a.unsigned_int("n");
        return [&, n]() -> CmdResult<ordered_json> {
            if (++started == 1) {
                // The deadline lets a runtime that runs tasks one by one finish with overlapped
                // still false, instead of hanging. Its 5 s are shorter than the 10 s the test
                // waits for both replies.
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                while (started.load() < 2 && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                overlapped = started.load() == 2;
            }
            return ordered_json(n * 2);
        };
    });
    const auto main_id = std::this_thread::get_id();
    std::vector<std::thread::id> reply_threads;
    std::vector<ordered_json> results;
    for (int n : {1, 2}) {
        // The callback fills plain vectors without a lock, which relies on replies coming on this
        // thread; the recorded thread ids check just that.
        core.commands.invoke("slow_task", {{"n", n}}, [&](InvokeReply r) {
            reply_threads.push_back(std::this_thread::get_id());
            results.push_back(r.value);
        });
    }
    EXPECT_TRUE(results.empty()) << "a task command must not answer inside invoke";
    ASSERT_TRUE(
        fakes.main_thread.run_until([&] { return results.size() == 2; }, std::chrono::seconds(10)));
    // Either task may finish first, so the order is left open: 1 gives 2 and 2 gives 4.
    EXPECT_THAT(results, ::testing::UnorderedElementsAre(ordered_json(2), ordered_json(4)));
    for (auto id : reply_threads) EXPECT_EQ(id, main_id);
    EXPECT_TRUE(overlapped) << "the second task did not start while the first ran";
}

TEST_F(Dispatch, AThrowingCommandBecomesAnOtherError) {
    // The exception comes from the job and not from reading the arguments, so it must become a
    // command error and not an invalid reply.
    core.commands.add("throws", Runs::main, [](const ArgReader&) -> CommandJob {
        return []() -> CmdResult<ordered_json> { throw std::runtime_error("boom"); };
    });
    EXPECT_EQ(failed("throws"), (ordered_json{{"kind", "other"}, {"message", "boom"}}));
}

TEST_F(Dispatch, UnsignedArgumentsRejectNegativeAndFractionalNumbers) {
    core.commands.add("takes_u64", Runs::main, [](const ArgReader& a) -> CommandJob {
        return
            [n = a.unsigned_int("after")]() -> CmdResult<ordered_json> { return ordered_json(n); };
    });
    EXPECT_EQ(ok("takes_u64", {{"after", 0}}), 0);
    // This is 2^64 - 1. A detour through a double would round it to 2^64, so equality shows the
    // number stays an integer all the way.
    EXPECT_EQ(ok("takes_u64", {{"after", 18446744073709551615ull}}), 18446744073709551615ull);
    // The JSON type decides and not the value: 2.0 is refused although it is whole, and true does
    // not count as 1.
    for (const auto& bad : {nlohmann::json(-1), nlohmann::json(1.5), nlohmann::json(2.0),
                            nlohmann::json("3"), nlohmann::json(true)})
        EXPECT_EQ(invoke("takes_u64", {{"after", bad}}).kind, Kind::invalid) << bad.dump();
}

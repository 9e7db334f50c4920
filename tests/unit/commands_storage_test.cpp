#include <gmock/gmock.h>

#include <condition_variable>
#include <mutex>

#include "support/core_fixture.hpp"

using namespace zilt;
using Op = fake::FakeSecretStore::Op;

class Storage : public zilt::test::CoreFixture {};

TEST_F(Storage, FreshInstallationReadsEmptyAndClearsSucceed) {
    EXPECT_EQ(ok("roster_load"), "[]");
    EXPECT_EQ(ok("clip_group_load"), nullptr);
    for (const char* cmd : {"roster_clear", "clip_group_clear", "reset_all"})
        EXPECT_EQ(ok(cmd), nullptr) << cmd;
    EXPECT_EQ(fakes.tray.status_text, "Not paired");
}

TEST_F(Storage, SavedJsonTextIsStoredCharacterForCharacter) {
    const std::string texts[] = {"  [ ]  ", "42", "\"a string\"", "[{\"b\":1,\"a\":2}]",
                                 "{\"emoji\":\"\xf0\x9f\x94\x91\"}"};
    for (const auto& text : texts) {
        EXPECT_EQ(ok("roster_save", {{"json", text}}), nullptr);
        EXPECT_EQ(ok("roster_load"), text);
        EXPECT_EQ(ok("clip_group_save", {{"json", text}}), nullptr);
        EXPECT_EQ(ok("clip_group_load"), text);
    }
}

TEST_F(Storage, TextThatIsNotJsonIsRefusedAndThePreviousEntryStays) {
    ok("roster_save", {{"json", "[1]"}});
    ok("clip_group_save", {{"json", "{\"groupId\":\"g\"}"}});
    for (const char* bad : {"", "[", "[1,]", "{'a':1}", "[] x"}) {
        for (const char* cmd : {"roster_save", "clip_group_save"}) {
            const auto err = failed(cmd, {{"json", bad}});
            EXPECT_EQ(err["kind"], "other");
            EXPECT_THAT(err["message"].get<std::string>(), ::testing::StartsWith("json: ")) << bad;
        }
    }
    EXPECT_EQ(ok("roster_load"), "[1]");
    EXPECT_EQ(ok("clip_group_load"), "{\"groupId\":\"g\"}");
}

TEST_F(Storage, KeychainFailuresAreKeyringErrors) {
    fakes.secrets.fail(Op::get, entry::kRoster, "Couldn't access platform secure storage: locked");
    fakes.secrets.fail(Op::set, entry::kClipGroup, "Platform secure storage failure: disk full");
    EXPECT_EQ(
        failed("roster_load"),
        (ordered_json{{"kind", "keyring"},
                      {"message", "keyring: Couldn't access platform secure storage: locked"}}));
    EXPECT_EQ(failed("clip_group_save", {{"json", "{}"}}),
              (ordered_json{{"kind", "keyring"},
                            {"message", "keyring: Platform secure storage failure: disk full"}}));
}

TEST_F(Storage, RosterClearSetsNotPairedOnlyWhenTheDeleteSucceeds) {
    ok("set_tray_status", {{"text", "Linked to Pixel"}});
    fakes.secrets.fail(Op::remove, entry::kRoster, "Platform secure storage failure: x");
    failed("roster_clear");
    EXPECT_EQ(fakes.tray.status_text, "Linked to Pixel");
    fakes.secrets.heal();
    ok("roster_clear");
    EXPECT_EQ(fakes.tray.status_text, "Not paired");
}

TEST_F(Storage, ResetAllDeletesInOrderAndStopsAtTheFirstFailure) {
    for (const char* e :
         {entry::kRoster, entry::kSettings, entry::kClipGroup, entry::kDeviceIdentity})
        fakes.secrets.put(e, "{}");
    ok("set_tray_status", {{"text", "Linked to Pixel"}});
    fakes.secrets.fail(Op::remove, entry::kSettings, "Platform secure storage failure: denied");

    const auto err = failed("reset_all");
    EXPECT_EQ(err["message"], "keyring: Platform secure storage failure: denied");
    EXPECT_FALSE(fakes.secrets.peek(entry::kRoster));
    EXPECT_TRUE(fakes.secrets.peek(entry::kSettings));
    EXPECT_TRUE(fakes.secrets.peek(entry::kClipGroup));
    EXPECT_TRUE(fakes.secrets.peek(entry::kDeviceIdentity));
    EXPECT_EQ(fakes.tray.status_text, "Linked to Pixel");

    fakes.secrets.heal();
    ok("reset_all");
    for (const char* e :
         {entry::kRoster, entry::kSettings, entry::kClipGroup, entry::kDeviceIdentity})
        EXPECT_FALSE(fakes.secrets.peek(e)) << e;
    EXPECT_EQ(fakes.tray.status_text, "Not paired");
}

TEST_F(Storage, TrayStatusBeforeTheMenuExistsDoesNothing) {
    fakes.tray.built = false;
    EXPECT_EQ(ok("set_tray_status", {{"text", "Linked to Pixel"}}), nullptr);
    EXPECT_EQ(fakes.tray.status_text, "Not paired");
}

namespace {

// A secret store whose reads wait until the test lets them go, like a
// Secret Service that is showing an unlock prompt.
class HeldSecretStore : public fake::FakeSecretStore {
  public:
    TextResult<std::optional<std::string>> get(const std::string& account) override {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
        lock.unlock();
        return FakeSecretStore::get(account);
    }
    void wait_for_a_reader() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return waiting_ > 0; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

}  // namespace

// Keychain work can block for seconds (an unlock prompt, a slow bus): it runs
// off the main thread, so the window and the other commands keep answering,
// and keychain commands still run one at a time in the order they came.
TEST(StorageOffTheMainThread, ABlockedKeychainHoldsNeitherTheMainThreadNorTheOrder) {
    HeldSecretStore held;
    fake::FakePlatform fakes(&held);
    TaskRuntime tasks(2);
    Core core(fakes.platform, tasks);
    std::vector<std::string> answered;
    auto invoke = [&](const std::string& cmd,
                      const nlohmann::json& args = nlohmann::json::object()) {
        core.commands.invoke(cmd, args, [&answered, cmd](InvokeReply r) {
            answered.push_back(cmd + " " + r.value.dump());
        });
    };

    invoke("roster_load");
    held.wait_for_a_reader();
    invoke("roster_save", {{"json", "[1]"}});
    invoke("roster_load");
    invoke("hide_popup");
    EXPECT_EQ(answered, std::vector<std::string>{"hide_popup null"})
        << "the main thread waited for the keychain";

    held.open();
    fakes.main_thread.run_until([&] { return answered.size() == 4; }, std::chrono::seconds(10));
    EXPECT_EQ(answered, (std::vector<std::string>{"hide_popup null", "roster_load \"[]\"",
                                                  "roster_save null", "roster_load \"[1]\""}));
    tasks.shutdown();
}

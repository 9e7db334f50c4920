// The relay client against a real zilt-relay on loopback: two devices with
// their own identities (one in the real Secret Service) share mailboxes and a
// clipboard group.
#include <gmock/gmock.h>
#include <unistd.h>

#include <mutex>

#include "app/core.hpp"
#include "lib/command_table.hpp"
#include "lib/settings.hpp"
#include "platform/secrets/libsecret/secret_store_libsecret.hpp"
#include "relay/relay_commands.hpp"
#include "support/fake/fake_platform.hpp"
#include "testing/relay_process.hpp"

using namespace zilt;
using namespace std::chrono_literals;
using ::testing::StartsWith;

namespace {

// One desktop installation: its own core, key and settings.
class Device {
  public:
    explicit Device(const std::string& relay_url, platform::SecretStore* secrets = nullptr)
        : fakes(secrets), core(fakes.platform, tasks) {
        auto s = Settings::defaults();
        s.relay_url = relay_url;
        if (!save_settings(core.keychain, s).ok())
            throw std::runtime_error("cannot store settings");
        configure({});
    }

    void configure(const std::function<void(relay::RelayClientConfig&)>& edit) {
        relay::RelayClientConfig c;
        c.log = [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            log.push_back(line);
        };
        if (edit) edit(c);
        add_relay_commands(core, c);
    }

    // Starts a command; `wait` pumps until it answers.
    std::shared_ptr<std::optional<InvokeReply>> start(const std::string& name,
                                                      const nlohmann::json& args) {
        auto slot = std::make_shared<std::optional<InvokeReply>>();
        core.commands.invoke(name, args, [slot](InvokeReply r) { *slot = std::move(r); });
        return slot;
    }
    InvokeReply wait(const std::shared_ptr<std::optional<InvokeReply>>& slot) {
        fakes.main_thread.run_until([&] { return slot->has_value(); }, 60s);
        if (!slot->has_value()) throw std::runtime_error("no answer");
        return **slot;
    }
    ordered_json ok(const std::string& name,
                    const nlohmann::json& args = nlohmann::json::object()) {
        auto r = wait(start(name, args));
        EXPECT_EQ(r.kind, InvokeReply::Kind::ok) << name << ": " << r.value.dump();
        return r.value;
    }

    fake::FakePlatform fakes;
    TaskRuntime tasks{4};
    Core core;
    std::vector<std::string> log;

  private:
    std::mutex mutex_;
};

std::string id64(char c) { return std::string(64, c); }

}  // namespace

class RelayClientLive : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { relay_ = new test::RelayProcess({"--hold-ms", "1500"}); }
    static void TearDownTestSuite() {
        delete relay_;
        relay_ = nullptr;
    }

    void TearDown() override {
        for (const char* e : {entry::kDeviceIdentity, entry::kSettings}) (void)keyring_.remove(e);
    }

    static test::RelayProcess* relay_;
    secret_service::LibsecretStore keyring_{"com.vudiririzere.desktop.test-relay-" +
                                            std::to_string(getpid())};
    Device alice{relay_->url(), &keyring_};
    Device bob{relay_->url()};
};

test::RelayProcess* RelayClientLive::relay_ = nullptr;

TEST_F(RelayClientLive, TwoDevicesExchangeFramesInOneMailboxWithCursors) {
    const auto box = id64('a');
    EXPECT_EQ(alice.ok("relay_send", {{"mailboxId", box}, {"frame", "hello from alice"}}), 1);
    EXPECT_EQ(
        bob.ok("relay_send", {{"mailboxId", box}, {"frame", "hello from bob \xF0\x9F\x94\x91"}}),
        2);

    const auto all = alice.ok("relay_recv", {{"mailboxId", box}, {"after", 0}});
    EXPECT_EQ(all.dump(),
              ordered_json::parse(R"({"frames":[{"seq":1,"frame":"hello from alice"},)"
                                  R"({"seq":2,"frame":"hello from bob \ud83d\udd11"}],"cursor":2})")
                  .dump());
    const auto later = bob.ok("relay_recv", {{"mailboxId", box}, {"after", 1}});
    ASSERT_EQ(later["frames"].size(), 1u);
    EXPECT_EQ(later["frames"][0]["frame"], "hello from bob \xF0\x9F\x94\x91");

    // A receive from the last cursor is held until the other side writes.
    auto held = bob.start("relay_recv", {{"mailboxId", box}, {"after", all["cursor"]}});
    std::this_thread::sleep_for(200ms);
    const auto sent_at = std::chrono::steady_clock::now();
    EXPECT_EQ(alice.ok("relay_send", {{"mailboxId", box}, {"frame", "third"}}), 3);
    const auto r = bob.wait(held);
    EXPECT_LT(std::chrono::steady_clock::now() - sent_at, 1s)
        << "answered by the send, not by the hold running out";
    ASSERT_EQ(r.kind, InvokeReply::Kind::ok);
    EXPECT_EQ(r.value.dump(), R"({"frames":[{"seq":3,"frame":"third"}],"cursor":3})");
    EXPECT_TRUE(alice.log.empty());
    EXPECT_TRUE(bob.log.empty());
}

TEST_F(RelayClientLive, ClosingAMailboxEndsIt) {
    const auto box = id64('b');
    alice.ok("relay_send", {{"mailboxId", box}, {"frame", "rendezvous"}});
    EXPECT_EQ(bob.ok("relay_close", {{"mailboxId", box}}), nullptr);
    bob.configure([](auto& c) { c.limits.recv = 10s; });
    const auto after_close = bob.ok("relay_recv", {{"mailboxId", box}, {"after", 0}});
    EXPECT_EQ(after_close["frames"], ordered_json::array());
}

TEST_F(RelayClientLive, PresenceCountsEveryDeviceOnceIncludingTheCaller) {
    const auto group = id64('c');
    EXPECT_EQ(alice.ok("clip_presence", {{"groupId", group}, {"on", true}}), 1);
    EXPECT_EQ(alice.ok("clip_presence", {{"groupId", group}, {"on", true}}), 1);
    EXPECT_EQ(bob.ok("clip_presence", {{"groupId", group}, {"on", true}}), 2);
    EXPECT_EQ(alice.ok("clip_presence", {{"groupId", group}, {"on", false}}), 1);
}

TEST_F(RelayClientLive, AnItemPutByOneDeviceIsListedToTheOtherWithItsOrigin) {
    const auto group = id64('d');
    const auto alice_key = alice.ok("device_public_key").get<std::string>();
    const auto item = nlohmann::json::parse(
        R"({"v":1,"groupId":")" + group +
        R"(","keyEpoch":2,"kind":"text","nonce":"bm9uY2U=","ct":"Y2lwaGVy"})");
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    EXPECT_EQ(alice.ok("clip_put", {{"item", item}}), nullptr);

    const auto listed = bob.ok("clip_list", {{"groupId", group}});
    ASSERT_TRUE(listed.is_array());
    ASSERT_EQ(listed.size(), 1u);
    const auto& got = listed[0];
    EXPECT_EQ(got["origin"], alice_key);
    EXPECT_NE(got["origin"], bob.ok("device_public_key"));
    for (const auto& [k, v] : item.items()) EXPECT_EQ(got[k], v) << k;
    EXPECT_GE(got["createdAt"].get<std::int64_t>(), before - 1000);
    EXPECT_NEAR(got["expiresAt"].get<std::int64_t>() - got["createdAt"].get<std::int64_t>(), 60'000,
                1);
    EXPECT_EQ(bob.ok("clip_list", {{"groupId", id64('e')}}), ordered_json::array());
}

TEST_F(RelayClientLive, AHeldListingWaitsForTheNextPutWithoutHoldingUpOtherCalls) {
    const auto group = id64('f');
    const auto item = [&](const char* id) {
        return nlohmann::json{{"groupId", group}, {"itemId", id}, {"kind", "text"}};
    };
    EXPECT_EQ(alice.ok("clip_put", {{"item", item("d-1")}}), nullptr);
    auto held = bob.start("clip_list", {{"groupId", group}, {"wait", true}, {"newest", "d-1"}});
    // The main thread and the other relay calls go on while the listing is held.
    EXPECT_EQ(bob.ok("clip_presence", {{"groupId", group}, {"on", true}}), 1);
    EXPECT_EQ(bob.ok("clip_list", {{"groupId", group}}).size(), 1u);
    EXPECT_FALSE(held->has_value());
    EXPECT_EQ(alice.ok("clip_put", {{"item", item("d-2")}}), nullptr);
    const InvokeReply r = bob.wait(held);
    ASSERT_EQ(r.kind, InvokeReply::Kind::ok) << r.value.dump();
    ASSERT_EQ(r.value.size(), 2u);
    EXPECT_EQ(r.value[1]["itemId"], "d-2");
}

TEST_F(RelayClientLive, TheRelayRefusesASignatureFromAWrongClockOnce) {
    alice.configure([](auto& c) { c.now = [] { return std::chrono::system_clock::now() - 1h; }; });
    const auto r =
        alice.wait(alice.start("relay_send", {{"mailboxId", id64('f')}, {"frame", "x"}}));
    ASSERT_EQ(r.kind, InvokeReply::Kind::failed);
    EXPECT_EQ(r.value["kind"], "relay");
    EXPECT_THAT(r.value["message"].get<std::string>(), StartsWith("relay: 401 "));
    ASSERT_EQ(alice.log.size(), 1u);
    EXPECT_THAT(alice.log[0], StartsWith("[zilt] relay /relay/send -> 401 "));
    // Nothing was stored by the refused request.
    EXPECT_EQ(bob.ok("relay_recv", {{"mailboxId", id64('f')}, {"after", 0}})["cursor"], 0);
}

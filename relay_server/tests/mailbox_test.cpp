// Mailboxes over HTTP: seq, cursor, both sides, close, held receives.
#include <future>
#include <thread>

#include "relay_fixture.hpp"

namespace zilt::relay_server::testing {
namespace {

using nlohmann::json;

class MailboxTest : public RelayFixture {
  protected:
    std::uint64_t send(const std::string& frame, const Device& from,
                       const std::string& mailbox = kMailbox) {
        HttpResult r = post("/relay/send", json{{"frame", frame}, {"mailboxId", mailbox}}, from);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.status == 200 ? r.json()["seq"].get<std::uint64_t>() : 0;
    }
    json recv(std::uint64_t after, const Device& by, const std::string& mailbox = kMailbox) {
        HttpResult r = post("/relay/recv", json{{"after", after}, {"mailboxId", mailbox}}, by);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.status == 200 ? r.json() : json();
    }
    static json frames(std::initializer_list<std::pair<int, const char*>> list) {
        json out = json::array();
        for (auto [seq, text] : list) out.push_back(json{{"seq", seq}, {"frame", text}});
        return out;
    }
};

TEST_F(MailboxTest, SeqCountsFromOnePerMailbox) {
    EXPECT_EQ(send("a", alice_), 1u);
    EXPECT_EQ(send("b", bob_), 2u);
    EXPECT_EQ(send("x", alice_, std::string(64, 'b')), 1u);
    EXPECT_EQ(send("c", alice_), 3u);
}

TEST_F(MailboxTest, IdsHoldingBracesAreMailboxesLikeAnyOther) {
    // Braces mark hash tags in Redis Cluster key names; a client's id must not split a mailbox's
    // keys over two nodes, nor reach another mailbox.
    for (const std::string id : {"}", "{", "}{", "{}", "}x{y}", "{x}y", "x{y}"}) {
        EXPECT_EQ(send("one", alice_, id), 1u) << id;
        EXPECT_EQ(send("two", bob_, id), 2u) << id;
        EXPECT_EQ(frames_of(id, alice_).size(), 2u) << id;
        EXPECT_EQ(post("/clip/put", json{{"groupId", id}, {"ct", "c"}}, alice_).status, 200) << id;
        EXPECT_EQ(post("/clip/list", json{{"groupId", id}}, bob_).json()["items"].size(), 1u) << id;
    }
}

TEST_F(MailboxTest, CursorReturnsOnlyLaterFramesToBothSides) {
    send("from alice", alice_);
    send("from bob", bob_);

    struct Case {
        const Device& reader;
        std::uint64_t after;
        json frames;
        std::uint64_t cursor;
    };
    for (const Case& c :
         {Case{alice_, 0, frames({{1, "from alice"}, {2, "from bob"}}), 2},
          Case{bob_, 0, frames({{1, "from alice"}, {2, "from bob"}}), 2},
          Case{bob_, 1, frames({{2, "from bob"}}), 2}, Case{alice_, 2, json::array(), 2}}) {
        json answer = recv(c.after, c.reader);
        EXPECT_EQ(answer.dump(), json({{"frames", c.frames}, {"cursor", c.cursor}}).dump())
            << "after " << c.after;
    }
    // Keys in the order clients expect, frame text untouched.
    HttpResult raw = post("/relay/recv", json{{"after", 1}, {"mailboxId", kMailbox}}, alice_);
    EXPECT_EQ(raw.body, R"({"frames":[{"seq":2,"frame":"from bob"}],"cursor":2})");
}

TEST_F(MailboxTest, FrameTextComesBackByteForByte) {
    const std::string text = "line\nquote\" backslash\\ unicode \xc3\xa9 \xf0\x9f\x94\x91 tab\t";
    send(text, alice_);
    EXPECT_EQ(recv(0, bob_)["frames"][0]["frame"], text);
}

TEST_F(MailboxTest, UnknownMailboxReadsEmptyAtCursorZero) {
    EXPECT_EQ(recv(0, alice_).dump(), R"({"cursor":0,"frames":[]})");
}

TEST_F(MailboxTest, CloseEndsTheMailboxAndANewOneStartsOver) {
    send("one", alice_);
    send("two", bob_);
    ASSERT_EQ(post("/relay/close", json{{"mailboxId", kMailbox}}, alice_).status, 200);
    EXPECT_EQ(recv(0, bob_)["frames"], json::array());

    // A reader still holding cursor 2 from before must see the new mailbox's frames.
    EXPECT_EQ(send("again", bob_), 1u);
    json answer = recv(2, alice_);
    EXPECT_EQ(answer["frames"], frames({{1, "again"}}));
    EXPECT_EQ(answer["cursor"], 1);
}

TEST_F(MailboxTest, CloseOfAnUnknownMailboxSucceeds) {
    EXPECT_EQ(post("/relay/close", json{{"mailboxId", "never-used"}}, alice_).status, 200);
}

// Holds three times as long as a test waits for the answer, so an answer can only come from the
// wake: without one the test fails instead of passing late.
constexpr std::chrono::seconds kWakePatience{10};

class HeldReceiveTest : public MailboxTest {
    void configure(RelayOptions& options) override { options.hold_ms = 30000; }

  protected:
    std::future<HttpResult> recv_async(std::uint64_t after) {
        const std::string body = json{{"after", after}, {"mailboxId", kMailbox}}.dump();
        RawRequest raw{"POST",
                       server_->url() + "/relay/recv",
                       signed_headers(alice_, "/relay/recv", now_secs(), body),
                       body,
                       {}};
        return std::async(std::launch::async, [raw] { return http_request(raw); });
    }
    // Waits until the relay holds `count` receives, so a send cannot overtake them.
    bool wait_until_held(std::size_t count = 1) {
        for (int i = 0; i < 2000; ++i) {
            if (store_->watch_count(kMailbox) >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
};

TEST_F(HeldReceiveTest, SendWakesAHeldReceive) {
    send("first", bob_);
    auto pending = recv_async(1);
    ASSERT_TRUE(wait_until_held());
    send("second", bob_);
    ASSERT_EQ(pending.wait_for(kWakePatience), std::future_status::ready);
    HttpResult r = pending.get();
    ASSERT_EQ(r.status, 200) << r.error;
    EXPECT_EQ(r.body, R"({"frames":[{"seq":2,"frame":"second"}],"cursor":2})");
}

TEST_F(HeldReceiveTest, EverySendWakesAllHeldReceivesOfThatMailboxOnly) {
    auto first = recv_async(0);
    auto second = recv_async(0);
    ASSERT_TRUE(wait_until_held(2));
    send("elsewhere", bob_, std::string(64, 'c'));
    EXPECT_EQ(store_->watch_count(kMailbox), 2u);
    send("here", bob_);
    for (auto* pending : {&first, &second}) {
        ASSERT_EQ(pending->wait_for(kWakePatience), std::future_status::ready);
        EXPECT_EQ(pending->get().json()["frames"], frames({{1, "here"}}));
    }
}

TEST_F(HeldReceiveTest, CloseWakesAHeldReceiveWithNothing) {
    auto pending = recv_async(0);
    ASSERT_TRUE(wait_until_held());
    ASSERT_EQ(post("/relay/close", json{{"mailboxId", kMailbox}}, bob_).status, 200);
    ASSERT_EQ(pending.wait_for(kWakePatience), std::future_status::ready);
    EXPECT_EQ(pending.get().body, R"({"frames":[],"cursor":0})");
}

TEST_F(HeldReceiveTest, FramesAlreadyThereAreAnsweredWithoutHolding) {
    send("waiting", bob_);
    EXPECT_EQ(recv_async(0).get().json()["frames"], frames({{1, "waiting"}}));
    EXPECT_EQ(store_->watch_count(kMailbox), 0u);
}

TEST_F(HeldReceiveTest, ShutdownAnswersHeldReceives) {
    auto pending = recv_async(0);
    ASSERT_TRUE(wait_until_held());
    server_->stop();
    ASSERT_EQ(pending.wait_for(kWakePatience), std::future_status::ready);
    EXPECT_EQ(pending.get().body, R"({"frames":[],"cursor":0})");
}

}  // namespace
}  // namespace zilt::relay_server::testing

namespace zilt::relay_server::testing {
namespace {

class ShortHoldTest : public RelayFixture {
    void configure(RelayOptions& options) override { options.hold_ms = 50; }
};

TEST_F(ShortHoldTest, AnEmptyReceiveAnswersWhenTheHoldEndsAndLeavesNoWaiter) {
    HttpResult r =
        post("/relay/recv", nlohmann::json{{"after", 0}, {"mailboxId", kMailbox}}, alice_);
    EXPECT_EQ(r.body, R"({"frames":[],"cursor":0})");
    EXPECT_EQ(store_->watch_count(kMailbox), 0u);
}

}  // namespace
}  // namespace zilt::relay_server::testing

// A Redis that refuses writes (full at its maxmemory, noeviction) or answers errors the relay
// never asks for: each request it touches is refused with 503 and Retry-After, the relay process
// lives on, and serves normally once Redis does.
#include <hiredis/hiredis.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <regex>
#include <thread>

#include "redis_server.hpp"
#include "relay_fixture.hpp"
#include "store/redis/keys.hpp"
#include "testing/relay_process.hpp"

namespace zilt::relay_server::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A plain client for the test's own writes to the relay's Redis.
class RedisClient {
  public:
    explicit RedisClient(unsigned short port) : context_(redisConnect("127.0.0.1", port)) {
        if (!context_ || context_->err)
            throw std::runtime_error("cannot connect to the test Redis");
    }
    ~RedisClient() { redisFree(context_); }
    // The answer as text: the status, string or error text, or the integer in decimal.
    std::string run(const std::vector<std::string>& args) {
        std::vector<const char*> argv;
        std::vector<std::size_t> lengths;
        for (const auto& a : args) argv.push_back(a.data()), lengths.push_back(a.size());
        auto* reply = static_cast<redisReply*>(
            redisCommandArgv(context_, static_cast<int>(args.size()), argv.data(), lengths.data()));
        if (!reply) throw std::runtime_error("the test Redis did not answer");
        std::string text = reply->type == REDIS_REPLY_INTEGER ? std::to_string(reply->integer)
                           : reply->str                       ? std::string(reply->str, reply->len)
                                                              : std::string();
        freeReplyObject(reply);
        return text;
    }

  private:
    redisContext* context_;
};

class RedisFaultTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!RedisServer::available()) GTEST_SKIP() << "redis-server is not installed";
        redis_ = std::make_unique<RedisServer>(
            std::vector<std::string>{"--maxmemory", "8mb", "--maxmemory-policy", "noeviction"});
        relay_ = std::make_unique<test::RelayProcess>(
            std::vector<std::string>{"--threads", "2", "--hold-ms", "300", "--list-hold-ms", "2000",
                                     "--store", redis_->location().describe()});
        url_ = relay_->url();
        client_ = std::make_unique<RedisClient>(redis_->port());
    }

    // Requests are told apart by a counter in the body, so none is taken for a replay.
    HttpResult post(const std::string& path, json body, const Device& device) {
        body["n"] = ++sent_;
        using namespace std::chrono;
        const auto secs = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
        return signed_post(url_, path, body, device, std::to_string(secs));
    }

    // Writes filler until Redis refuses even a few bytes for want of memory (a big write is
    // refused while a small one would still fit); answers how many keys it took.
    int fill() {
        int keys = 0;
        for (std::size_t size : {256 * 1024, 8 * 1024, 256, 8}) {
            const std::string chunk(size, 'x');
            while (
                !client_->run({"SET", "filler:" + std::to_string(keys), chunk}).starts_with("OOM"))
                if (++keys > 100'000) throw std::runtime_error("Redis never filled up");
        }
        // Redis frees a little on its own (buffers, expiries), and a slow relay (under
        // a sanitizer) would find room again: the limit goes well under what is used.
        client_->run({"CONFIG", "SET", "maxmemory", "1mb"});
        return keys;
    }
    void drain(int keys) {
        for (int i = 0; i <= keys; ++i) client_->run({"DEL", "filler:" + std::to_string(i)});
        client_->run({"CONFIG", "SET", "maxmemory", "8mb"});
    }

    // Scripts Redis has run so far: a request's reads and writes are each one.
    long scripts_run() {
        static const std::regex calls("cmdstat_evalsha:calls=([0-9]+)");
        const std::string stats = client_->run({"INFO", "commandstats"});
        std::smatch match;
        return std::regex_search(stats, match, calls) ? std::stol(match[1]) : 0;
    }

    // Sends a held listing and returns once the relay has read the group for it (the listing
    // script must be known to Redis already, so that the read is one call).
    std::future<HttpResult> held_listing(const std::string& newest) {
        const long before = scripts_run();
        auto pending = std::async(std::launch::async, [this, newest] {
            return post("/clip/list", {{"groupId", kGroup}, {"newest", newest}, {"wait", true}},
                        bob_);
        });
        // Admitted and read once: the request's two scripts.
        for (int i = 0; i < 500 && scripts_run() < before + 2; ++i)
            std::this_thread::sleep_for(5ms);
        return pending;
    }

    std::string relay_log() { return relay_->stderr_text(); }

    std::unique_ptr<RedisServer> redis_;
    std::unique_ptr<test::RelayProcess> relay_;
    std::unique_ptr<RedisClient> client_;
    std::string url_;
    std::atomic<int> sent_ = 0;  // held listings are sent from threads of their own
    Device alice_, bob_;
};

struct Call {
    const char* path;
    json body;
};

// Every route, and a put big enough to be checked on the background threads.
const std::vector<Call>& every_route() {
    static const std::vector<Call> calls{
        {"/relay/send", {{"frame", "f"}, {"mailboxId", kMailbox}}},
        {"/relay/recv", {{"after", 0}, {"mailboxId", kMailbox}}},
        {"/relay/close", {{"mailboxId", kMailbox}}},
        {"/clip/presence", {{"groupId", kGroup}, {"on", true}}},
        {"/clip/put", {{"groupId", kGroup}, {"kind", "text"}, {"ciphertext", "c"}}},
        {"/clip/put",
         {{"groupId", kGroup}, {"kind", "text"}, {"ciphertext", std::string(100 * 1024, 'c')}}},
        {"/clip/list", {{"groupId", kGroup}}},
        // Items put without an id are what a caller naming none has: held until the hold ends.
        {"/clip/list", {{"groupId", kGroup}, {"newest", ""}, {"wait", true}}},
    };
    return calls;
}

TEST_F(RedisFaultTest, AFullRedisIs503WithRetryAfterOnEveryRouteUntilMemoryFrees) {
    ASSERT_EQ(post("/relay/send", {{"frame", "kept"}, {"mailboxId", kMailbox}}, alice_).status,
              200);
    const int filler = fill();

    for (int round = 0; round < 2;
         ++round)  // the second round finds the relay as the first left it
        for (const auto& call : every_route()) {
            const HttpResult r = post(call.path, call.body, bob_);
            EXPECT_EQ(r.status, 503) << call.path << ": " << r.body.substr(0, 200) << r.error;
            EXPECT_FALSE(header_value(r, "Retry-After").empty()) << call.path;
        }
    EXPECT_TRUE(relay_->running());

    drain(filler);
    const HttpResult read = post("/relay/recv", {{"after", 0}, {"mailboxId", kMailbox}}, bob_);
    EXPECT_EQ(read.body, R"({"frames":[{"seq":1,"frame":"kept"}],"cursor":1})");
    for (const auto& call : every_route())
        EXPECT_EQ(post(call.path, call.body, bob_).status, 200) << call.path;
    EXPECT_TRUE(relay_->running());
}

TEST_F(RedisFaultTest, ARedisThatStopsAnsweringIs503WithinItsTimeLimitThenServesAgain) {
    ASSERT_EQ(post("/relay/send", {{"frame", "kept"}, {"mailboxId", kMailbox}}, alice_).status,
              200);
    redis_->pause();
    for (const auto& call : every_route()) {
        const auto started = std::chrono::steady_clock::now();
        const HttpResult r = post(call.path, call.body, bob_);
        EXPECT_EQ(r.status, 503) << call.path << ": " << r.body.substr(0, 200) << r.error;
        EXPECT_FALSE(header_value(r, "Retry-After").empty()) << call.path;
        // The command time limit is 1 s; after the first timeout the rest are refused at once.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << call.path;
    }
    EXPECT_TRUE(relay_->running());

    redis_->resume();
    HttpResult r;
    for (int i = 0; i < 100 && r.status != 200;
         ++i) {  // the relay retries with a backoff of at most 2 s
        r = post("/relay/recv", {{"after", 0}, {"mailboxId", kMailbox}}, bob_);
        if (r.status != 200) std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(r.body, R"({"frames":[{"seq":1,"frame":"kept"}],"cursor":1})");
}

TEST_F(RedisFaultTest, AnErrorAnswerFailsOnlyTheRequestsWhoseKeysItConcerns) {
    // Keys of the wrong type, as another program sharing the database might leave them: the
    // device's rate bucket and one mailbox.
    const std::string broken_mailbox(64, 'b');
    client_->run({"SET", redis_keys::bucket(alice_.pubkey), "not a bucket"});
    client_->run({"SET", redis_keys::mailbox_meta(broken_mailbox), "not a mailbox"});

    for (const auto& call : every_route()) {
        const HttpResult r = post(call.path, call.body, alice_);
        EXPECT_EQ(r.status, 503) << call.path << ": " << r.body.substr(0, 200) << r.error;
        EXPECT_EQ(header_value(r, "Retry-After"), "2") << call.path;
    }
    // Another device meets the broken keys only where its request reads or writes them.
    const std::string broken_group = "broken-group";
    client_->run({"SET", redis_keys::item_times(broken_group), "not a list"});
    const struct {
        const char* what;
        Call broken, healthy;
    } rows[] = {
        {"a send",
         {"/relay/send", {{"frame", "f"}, {"mailboxId", broken_mailbox}}},
         {"/relay/send", {{"frame", "f"}, {"mailboxId", kMailbox}}}},
        {"a held listing's first read",
         {"/clip/list", {{"groupId", broken_group}, {"newest", ""}, {"wait", true}}},
         {"/clip/list", {{"groupId", kGroup}, {"newest", "never"}, {"wait", true}}}},
    };
    for (const auto& row : rows) {
        const HttpResult broken = post(row.broken.path, row.broken.body, bob_);
        EXPECT_EQ(broken.status, 503) << row.what << ": " << broken.body;
        EXPECT_EQ(header_value(broken, "Retry-After"), "2") << row.what;
        EXPECT_EQ(post(row.healthy.path, row.healthy.body, bob_).status, 200) << row.what;
    }
    EXPECT_TRUE(relay_->running());
    EXPECT_NE(relay_log().find("answered an error: WRONGTYPE"), std::string::npos) << relay_log();
}

TEST_F(RedisFaultTest, AStoreFailureWhileAListingIsHeldIs503AndTheNextHeldListingServes) {
    struct Row {
        const char* what;
        std::function<void()> fail;     // after the listing is held
        std::function<void()> recover;  // and after it was answered
        std::chrono::milliseconds answered_within;
    };
    const std::vector<Row> rows = {
        {"the woken listing reads a key another program broke",
         [&] {
             client_->run({"SET", redis_keys::item_times(kGroup), "not a list"});
             // As another instance's put announces itself on the channel every instance listens to.
             client_->run({"PUBLISH", "zilt:wake:0", redis_keys::listing_wake(kGroup)});
         },
         [&] {
             client_->run({"DEL", redis_keys::items(kGroup), redis_keys::item_times(kGroup)});
         },
         1500ms},  // before the 2 s hold ends: the wake, not the timer, had it read again
        {"Redis stops answering until the hold ends", [&] { redis_->pause(); },
         [&] { redis_->resume(); }, 10s},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(
            post("/clip/put", {{"groupId", kGroup}, {"itemId", "d-1"}, {"kind", "text"}}, alice_)
                .status,
            200);
        ASSERT_EQ(post("/clip/list", {{"groupId", kGroup}}, bob_).status,
                  200);  // the listing script is known
        auto pending = held_listing("d-1");
        ASSERT_EQ(pending.wait_for(100ms), std::future_status::timeout);
        row.fail();
        ASSERT_EQ(pending.wait_for(row.answered_within), std::future_status::ready);
        const HttpResult r = pending.get();
        EXPECT_EQ(r.status, 503) << r.body << r.error;
        EXPECT_EQ(header_value(r, "Retry-After"), "2");
        EXPECT_TRUE(relay_->running());

        row.recover();
        HttpResult plain;
        for (int i = 0; i < 100 && plain.status != 200;
             ++i) {  // the relay retries with a backoff of at most 2 s
            plain = post("/clip/list", {{"groupId", kGroup}}, bob_);
            if (plain.status != 200) std::this_thread::sleep_for(100ms);
        }
        ASSERT_EQ(plain.status, 200) << plain.body;
        const std::string newest = plain.json()["items"].empty() ? "" : "d-1";
        auto again = held_listing(newest);
        ASSERT_EQ(again.wait_for(100ms), std::future_status::timeout);
        ASSERT_EQ(
            post("/clip/put", {{"groupId", kGroup}, {"itemId", "d-2"}, {"kind", "text"}}, alice_)
                .status,
            200);
        ASSERT_EQ(again.wait_for(1500ms),
                  std::future_status::ready);  // woken by the put, not the hold's end
        const HttpResult served = again.get();
        EXPECT_EQ(served.status, 200) << served.body;
        EXPECT_NE(served.body.find(R"("itemId":"d-2")"), std::string::npos) << served.body;
    }
}

}  // namespace
}  // namespace zilt::relay_server::testing

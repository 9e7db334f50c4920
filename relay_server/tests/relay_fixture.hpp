#pragma once
// A real relay on an ephemeral loopback port, a manual clock, and a small signing client.
#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "net/server.hpp"
#include "store/memory_store.hpp"

namespace zilt::relay_server::testing {

class ManualClock final : public Clock {
  public:
    explicit ManualClock(Millis start) : now_(start) {}
    Millis now_ms() const override { return now_.load(); }
    void advance_ms(Millis ms) { now_ += ms; }

  private:
    std::atomic<Millis> now_;
};

// An Ed25519 device key as the desktop holds one.
struct Device {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    std::string pubkey;  // base64, as sent in X-Device-Pubkey

    Device();
    std::string sign_b64(const std::string& message) const;
};

struct HttpResult {
    long status = 0;
    std::string body;
    std::string error;                 // transport failure, empty otherwise
    std::vector<std::string> headers;  // "Name: value" lines of the answer

    nlohmann::json json() const { return nlohmann::json::parse(body); }
};

struct RawRequest {
    std::string method = "POST";
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    std::string body;
    std::string ca_file;  // TLS: trust this certificate
    std::string source =
        "";  // the local address to send from (any of 127.0.0.0/8), "" for the default
};

HttpResult http_request(const RawRequest& request);

// Connects to 127.0.0.1:port, writes `bytes`, and reads until the peer closes or `wait` passes.
// Answers what was read; "" when the peer closed without a word.
std::string raw_exchange(unsigned short port, const std::string& bytes,
                         std::chrono::milliseconds wait);
// An open loopback connection that sends `sent` and then nothing; closes when destroyed.
class IdleConnection {
  public:
    explicit IdleConnection(unsigned short port, const std::string& sent = "");
    ~IdleConnection();
    IdleConnection(const IdleConnection&) = delete;
    IdleConnection& operator=(const IdleConnection&) = delete;
    // True when the relay closed this connection within `wait` (or reset it while it connected).
    bool closed_by_peer(std::chrono::milliseconds wait);

  private:
    int fd_ = -1;
};

// The four headers a client sends, signed over (path, timestamp, body).
std::vector<std::string> signed_headers(const Device& device, const std::string& path,
                                        const std::string& timestamp, const std::string& body);

// A signed POST to `url` + `path`.
HttpResult signed_post(const std::string& url, const std::string& path, const nlohmann::json& body,
                       const Device& device, const std::string& timestamp);

// The value of an answer's header, "" when it has none.
std::string header_value(const HttpResult& r, const std::string& name);

// Which store the fixture's relay runs on: the memory store, or the Redis store when the
// environment says ZILT_RELAY_TEST_STORE=redis or redis-cluster (ctest runs every fixture test
// each way).
bool testing_redis_store();
// ZILT_RELAY_TEST_STORE=redis-cluster: the Redis store on a local three-master cluster, formed
// once per test process (ctest runs that pass as one process).
bool testing_redis_cluster();

// A fresh store of the kind under test with its replay memory and rate limits; the Redis one
// on the shared test server, emptied (and `options.store` set to it).
ServiceParts make_test_parts(RelayOptions& options, std::shared_ptr<const Clock> clock);
// Identical requests signed in the same second sign alike, and the relay takes the second one for
// a replay. A client sends the same bytes again only later, so a repeat is dated a second earlier
// for each time it was signed before in this second.
class RequestDater {
  public:
    std::string timestamp(const Device& device, const std::string& path, const std::string& body,
                          std::int64_t second) {
        std::lock_guard lock(mutex_);
        const int repeats = times_signed_[device.pubkey + '\n' + path + '\n' +
                                          std::to_string(second) + '\n' + body]++;
        return std::to_string(second - repeats);
    }

  private:
    std::mutex mutex_;
    std::map<std::string, int> times_signed_;
};

class RelayFixture : public ::testing::Test {
  protected:
    // Tests adjust options before start() (called by SetUp unless they opt out).
    void SetUp() override;
    void TearDown() override;
    void start();
    virtual void configure(RelayOptions& options) {}

    std::string now_secs() const { return std::to_string(clock_->now_ms() / 1000); }

    // `from`: the loopback address the request comes from ("" for 127.0.0.1).
    HttpResult post(const std::string& path, const std::string& body, const Device& device,
                    const std::string& from = "");
    HttpResult post(const std::string& path, const nlohmann::json& body, const Device& device,
                    const std::string& from = "") {
        return post(path, body.dump(), device, from);
    }
    // The frames a mailbox holds, as a device sees them from cursor 0 (asserts a 200).
    nlohmann::json frames_of(const std::string& mailbox, const Device& device);
    std::vector<std::string> log_lines();

    RelayOptions options_;
    std::string ca_file_;  // TLS: the certificate post() trusts
    std::shared_ptr<ManualClock> clock_;
    std::shared_ptr<RelayStore> store_;
    std::unique_ptr<RelayServer> server_;
    Device alice_, bob_;

  private:
    RequestDater dater_;
    std::mutex log_mutex_;
    std::vector<std::string> log_;
};

inline const std::string kMailbox(64, 'a');
inline const std::string kGroup = "group-1";

}  // namespace zilt::relay_server::testing

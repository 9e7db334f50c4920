#include "relay_fixture.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/base64.hpp"
#include "testing/skip_or_fail.hpp"

#ifdef ZILT_RELAY_WITH_REDIS
#include "redis_cluster_server.hpp"
#include "redis_server.hpp"
#include "store/redis/store.hpp"
#include "store_factory.hpp"
#endif

namespace zilt::relay_server::testing {

Device::Device() {
    if (sodium_init() < 0) throw std::runtime_error("sodium_init");
    crypto_sign_keypair(pk, sk);
    pubkey = base64::encode(pk);
}

std::string Device::sign_b64(const std::string& message) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), sk);
    return base64::encode(sig);
}

namespace {
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}
std::size_t collect_header(char* data, std::size_t size, std::size_t count, void* out) {
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) static_cast<std::vector<std::string>*>(out)->push_back(line);
    return size * count;
}

// A connected socket, or -1 when the relay reset the connection before connect() returned: one
// it refuses at accept is reset at once, and under load that can come first.
int connect_loopback(unsigned short port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        const int error = errno;
        if (fd >= 0) close(fd);
        if (fd >= 0 && error == ECONNRESET) return -1;
        throw std::runtime_error("connect to 127.0.0.1:" + std::to_string(port) +
                                 (fd < 0 ? ": socket: " : ": ") + std::strerror(error));
    }
    return fd;
}

// Reads until EOF, an error, or `wait` passes; true when the peer closed.
bool read_until_closed(int fd, std::string& out, std::chrono::milliseconds wait) {
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buf[4096];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return true;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

void send_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
}

}  // namespace

std::string raw_exchange(unsigned short port, const std::string& bytes,
                         std::chrono::milliseconds wait) {
    const int fd = connect_loopback(port);
    if (fd < 0) return "";
    send_all(fd, bytes);
    std::string answer;
    read_until_closed(fd, answer, wait);
    close(fd);
    return answer;
}

IdleConnection::IdleConnection(unsigned short port, const std::string& sent)
    : fd_(connect_loopback(port)) {
    if (fd_ >= 0) send_all(fd_, sent);
}
IdleConnection::~IdleConnection() {
    if (fd_ >= 0) close(fd_);
}
bool IdleConnection::closed_by_peer(std::chrono::milliseconds wait) {
    if (fd_ < 0) return true;
    std::string ignored;
    return read_until_closed(fd_, ignored, wait);
}

HttpResult http_request(const RawRequest& request) {
    HttpResult result;
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Expect:");  // no 100-continue round trip for large bodies
    for (const auto& h : request.headers) headers = curl_slist_append(headers, h.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.method == "POST" || !request.body.empty()) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &result.headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    if (getenv("RELAY_TEST_VERBOSE")) curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    if (!request.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file.c_str());
    const std::string source = "host!" + request.source;
    if (!request.source.empty()) curl_easy_setopt(curl, CURLOPT_INTERFACE, source.c_str());
    CURLcode code = curl_easy_perform(curl);
    if (code != CURLE_OK)
        result.error = curl_easy_strerror(code);
    else
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return result;
}

HttpResult signed_post(const std::string& url, const std::string& path, const nlohmann::json& body,
                       const Device& device, const std::string& timestamp) {
    const std::string text = body.dump();
    return http_request(
        RawRequest{"POST", url + path, signed_headers(device, path, timestamp, text), text, {}});
}

std::string header_value(const HttpResult& r, const std::string& name) {
    for (const auto& line : r.headers)
        if (line.size() > name.size() + 1 &&
            strncasecmp(line.c_str(), (name + ":").c_str(), name.size() + 1) == 0)
            return line.substr(line.find(':') + 2);
    return "";
}

std::vector<std::string> signed_headers(const Device& device, const std::string& path,
                                        const std::string& timestamp, const std::string& body) {
    return {"Content-Type: application/json", "X-Device-Pubkey: " + device.pubkey,
            "X-Timestamp: " + timestamp,
            "X-Signature: " + device.sign_b64(relay_wire::canonical_string(path, timestamp, body))};
}

bool testing_redis_store() {
    const char* store = std::getenv("ZILT_RELAY_TEST_STORE");
    return store && (std::string(store) == "redis" || std::string(store) == "redis-cluster");
}

bool testing_redis_cluster() {
    const char* store = std::getenv("ZILT_RELAY_TEST_STORE");
    return store && std::string(store) == "redis-cluster";
}

ServiceParts make_test_parts(RelayOptions& options, std::shared_ptr<const Clock> clock) {
    if (!testing_redis_store())
        return memory_parts(options, std::make_shared<MemoryStore>(store_limits(options)));
#ifdef ZILT_RELAY_WITH_REDIS
    if (testing_redis_cluster()) {
        shared_redis_cluster().flush_all();
        options.store = shared_redis_cluster().location();
    } else {
        shared_redis().flush_all();
        options.store = shared_redis().location();
    }
    ServiceParts parts = make_service_parts(options, std::move(clock), [](std::string_view) {});
    auto store = std::dynamic_pointer_cast<RedisStore>(parts.store);
    for (int i = 0; i < 500 && !store->listening(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!store->listening())
        throw std::runtime_error("the Redis store did not subscribe within 2.5 s");
    return parts;
#else
    throw std::runtime_error("built without the Redis store");
#endif
}

void RelayFixture::SetUp() {
    using namespace std::chrono;
    if (testing_redis_store()) {
#ifdef ZILT_RELAY_WITH_REDIS
        if (!RedisServer::available()) ZILT_SKIP_OR_FAIL("redis-server is not installed");
#else
        ZILT_SKIP_OR_FAIL("zilt-relay was built without the Redis store");
#endif
    }
    clock_ = std::make_shared<ManualClock>(
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
    options_.port = 0;
    options_.threads = 2;
    options_.hold_ms = 0;  // tests that hold set it themselves
    configure(options_);
    start();
}

void RelayFixture::start() {
    ServiceParts parts = make_test_parts(options_, clock_);
    store_ = parts.store;
    server_ = std::make_unique<RelayServer>(options_, std::move(parts), clock_,
                                            [this](std::string_view line) {
                                                std::lock_guard lock(log_mutex_);
                                                log_.emplace_back(line);
                                            });
    server_->start();
}

void RelayFixture::TearDown() {
    if (server_) {
        server_->stop();
        server_->wait();
        server_.reset();
    }
    store_.reset();
}

HttpResult RelayFixture::post(const std::string& path, const std::string& body,
                              const Device& device, const std::string& from) {
    RawRequest request;
    request.url = server_->url() + path;
    request.headers = signed_headers(
        device, path, dater_.timestamp(device, path, body, clock_->now_ms() / 1000), body);
    request.body = body;
    request.ca_file = ca_file_;
    request.source = from;
    return http_request(request);
}

nlohmann::json RelayFixture::frames_of(const std::string& mailbox, const Device& device) {
    HttpResult r =
        post("/relay/recv", nlohmann::json{{"after", 0}, {"mailboxId", mailbox}}, device);
    EXPECT_EQ(r.status, 200) << r.body << r.error;
    return r.status == 200 ? r.json()["frames"] : nlohmann::json::array();
}

std::vector<std::string> RelayFixture::log_lines() {
    std::lock_guard lock(log_mutex_);
    return log_;
}

}  // namespace zilt::relay_server::testing

#include "redis_server.hpp"

#include <arpa/inet.h>
#include <hiredis/hiredis.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <thread>

namespace zilt::relay_server::testing {
namespace {

// A cluster node also listens on its port + 10000, so Redis refuses ports above
// 55535 in cluster mode; the kernel's ephemeral range reaches past that.
constexpr unsigned short kHighestClusterPort = 55535;

unsigned short any_loopback_port();

unsigned short free_loopback_port() {
    for (int tries = 0; tries < 100; ++tries)
        if (const auto port = any_loopback_port(); port <= kHighestClusterPort) return port;
    throw std::runtime_error("no free loopback port at or below 55535");
}

unsigned short any_loopback_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(fd);
        throw std::runtime_error("no free loopback port");
    }
    close(fd);
    return ntohs(addr.sin_port);
}

// One command on a fresh connection; false when Redis does not answer it.
bool run_command(unsigned short port, const char* command) {
    redisContext* context = redisConnectWithTimeout("127.0.0.1", port, timeval{0, 200'000});
    bool ok = false;
    if (context && !context->err) {
        auto* reply = static_cast<redisReply*>(redisCommand(context, command));
        ok = reply && reply->type != REDIS_REPLY_ERROR;
        if (reply) freeReplyObject(reply);
    }
    if (context) redisFree(context);
    return ok;
}

}  // namespace

bool RedisServer::available() {
    return std::system("command -v redis-server >/dev/null 2>&1") == 0;
}

RedisServer::RedisServer(std::vector<std::string> extra) : extra_(std::move(extra)) {
    char pattern[] = "/tmp/zilt-redis-test-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    dir_ = pattern;
    // A port free when chosen can be taken (for a cluster node, also its port + 10000) before
    // Redis binds it, by another test process or a client's ephemeral port: Redis then exits,
    // and a fresh port is tried.
    for (int tries = 0;; ++tries) {
        port_ = free_loopback_port();
        if (launch()) return;
        if (tries == 4) throw std::runtime_error(failure("exited"));
        std::cerr << failure("exited") << "\n  so another port is tried\n";
    }
}

RedisServer::~RedisServer() {
    process_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

bool RedisServer::launch() {
    // Its log goes to the file: on standard output (a pipe nobody reads) it would explain nothing.
    const std::string log = (dir_ / "redis.log").string();
    std::vector<std::string> args{"--port",        std::to_string(port_),
                                  "--bind",        "127.0.0.1",
                                  "--dir",         dir_.string(),
                                  "--logfile",     log,
                                  "--save",        "",
                                  "--appendonly",  "yes",
                                  "--appendfsync", "always",
                                  "--daemonize",   "no"};
    args.insert(args.end(), extra_.begin(), extra_.end());
    args.insert(args.begin(), "redis-server");
    process_ = std::make_unique<test::ChildProcess>(
        args, test::ChildOptions{.stderr_path = log, .stop_signal = SIGKILL});
    for (int i = 0; i < 500; ++i) {
        if (run_command(port_, "PING")) return true;
        if (!process_->running()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error(failure("did not answer"));
}

std::string RedisServer::failure(const std::string& what) const {
    // The last two lines: the cause, then "aborting".
    std::ifstream log(dir_ / "redis.log");
    std::string line, last[2];
    while (std::getline(log, line))
        if (!line.empty()) last[0] = std::move(last[1]), last[1] = line;
    return "redis-server on port " + std::to_string(port_) + " " + what + "; its log ends:\n  " +
           last[0] + "\n  " + last[1];
}

void RedisServer::start() {
    if (!launch()) throw std::runtime_error(failure("exited"));
}

void RedisServer::stop() {
    if (!process_) return;
    process_->signal(SIGTERM);
    process_->wait();
    process_.reset();
}

void RedisServer::kill() {
    if (!process_) return;
    process_->signal(SIGKILL);
    process_->wait();
    process_.reset();
}

void RedisServer::pause() {
    if (process_) process_->signal(SIGSTOP);
}

void RedisServer::resume() {
    if (process_) process_->signal(SIGCONT);
}

void RedisServer::flush_all() {
    if (!run_command(port_, "FLUSHALL")) throw std::runtime_error("FLUSHALL failed");
}

StoreLocation RedisServer::location(unsigned db) const {
    StoreLocation location;
    location.redis = true;
    location.host = "127.0.0.1";
    location.port = port_;
    location.db = db;
    return location;
}

RedisServer& shared_redis() {
    static RedisServer server;
    return server;
}

}  // namespace zilt::relay_server::testing

#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace zilt::bridge {

// What the HTTP side asks of the core. Each handler is called on the server's
// thread and must call `done` exactly once, from any thread.
struct Handlers {
    using Done = std::function<void(nlohmann::ordered_json)>;
    // `done` gets {ok:true,value} or {ok:false,error}.
    std::function<void(const std::string& cmd, const nlohmann::json& args, Done done)> invoke;
    std::function<void(const std::string& event, const nlohmann::json& payload, Done done)> emit;
    // `done` gets {version, visible}.
    std::function<void(Done done)> app_info;
    // `done` gets {commands: [names]}: the command table's names.
    std::function<void(Done done)> commands;
    // `done` gets {text, concealed, image}: what the in-memory clipboard holds, for tests.
    std::function<void(Done done)> clipboard;
    // Puts what `body` describes on the in-memory clipboard; `done` gets {ok:true} or {ok:false,
    // error}.
    std::function<void(const nlohmann::json& body, Done done)> set_clipboard;
};

struct Limits {
    std::size_t max_body_bytes = 8 * 1024 * 1024;  // room for a clipboard image item
    std::size_t max_header_bytes = 16 * 1024;
    std::size_t max_connections = 64;      // that presented the token
    std::size_t max_unauthenticated = 64;  // open, without the token yet
    std::size_t kept_events = 1000;
    std::chrono::milliseconds read_timeout{30'000};
    std::chrono::milliseconds unauthenticated_timeout{5'000};  // for the first request
    std::chrono::milliseconds default_wait{25'000};
    std::chrono::milliseconds max_wait{60'000};
};

// The loopback HTTP endpoint of zilt-bridge: /invoke, /events, /emit, /app, /commands, /clipboard,
// each behind a bearer token. Runs on its own thread.
class Server {
  public:
    Server(std::string token, Handlers handlers, Limits limits = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds 127.0.0.1:port (0 picks one) and starts serving; returns the port.
    std::uint16_t start(std::uint16_t port);
    // Records an event for /events; callable from any thread.
    void publish(const std::string& event, const nlohmann::json& payload);
    // Calls `fn` (on the server thread) when SIGINT or SIGTERM arrives.
    void on_signal(std::function<void()> fn);
    void stop();

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
    std::thread thread_;
};

// A random token: 32 bytes as lowercase hexadecimal.
std::string random_token();

}  // namespace zilt::bridge

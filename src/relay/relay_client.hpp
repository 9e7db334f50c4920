#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "lib/command_error.hpp"
#include "lib/secure_storage.hpp"
#include "relay/request_stamps.hpp"
#include "relay_wire/wire.hpp"

namespace zilt::relay {

namespace path = relay_wire::path;

// Time and output of the client, injectable so tests neither wait for the real
// limits nor write to the process's standard error.
struct RelayClientConfig {
    struct Limits {
        std::chrono::milliseconds send = relay_wire::client_limit::kSend;
        std::chrono::milliseconds recv = relay_wire::client_limit::kRecv;
        std::chrono::milliseconds close = relay_wire::client_limit::kClose;
        std::chrono::milliseconds presence = relay_wire::client_limit::kPresence;
        std::chrono::milliseconds put = relay_wire::client_limit::kPut;
        std::chrono::milliseconds list = relay_wire::client_limit::kList;
        std::chrono::milliseconds held_list = relay_wire::client_limit::kHeldList;
    } limits;
    // The largest answer body read from each endpoint; a longer one ends the
    // transfer with an error. A receive carries at most 4 MiB of frames, a
    // listing a group's items (an image item is up to ~4.1 MiB); every other
    // answer is a few bytes.
    struct AnswerCaps {
        std::size_t recv = 8 * 1024 * 1024;
        std::size_t list = 64 * 1024 * 1024;
        std::size_t other = 64 * 1024;
    } answer_caps;
    std::size_t answer_cap(const std::string& path) const;
    std::chrono::milliseconds retry_pause{600};
    std::function<std::chrono::system_clock::time_point()> now = [] {
        return std::chrono::system_clock::now();
    };
    // One line without its line feed.
    std::function<void(const std::string&)> log;  // empty: standard error
    // Shared by every command of one client so that no two requests sign alike.
    std::shared_ptr<RequestStamps> stamps = std::make_shared<RequestStamps>();
};

inline constexpr int kRelayAttempts = 2;
// What the person is told of a 2xx answer the client cannot read; the log has the detail.
inline constexpr const char* kUnreadableAnswer = "the relay's answer could not be read";
// Text of a relay's answer kept in an error or log line.
inline constexpr std::size_t kShownAnswerBytes = 300;

// Sends `body` signed with the device key to the relay endpoint `path` and
// returns the response text of a 2xx answer. 5xx answers and transport
// failures are tried once more after the pause, with a new signature.
// One line to the configured log, or to standard error.
void write_log(const RelayClientConfig& config, const std::string& line);

CmdResult<std::string> signed_relay_post(Keychain& keychain, const RelayClientConfig& config,
                                         const std::string& path, const nlohmann::json& body,
                                         std::chrono::milliseconds limit);

}  // namespace zilt::relay

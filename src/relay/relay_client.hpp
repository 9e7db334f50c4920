#pragma once
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "lib/command_error.hpp"
#include "lib/secure_storage.hpp"

namespace zilt::relay {

// Endpoint paths, exactly as they are signed.
namespace path {
inline constexpr const char* kSend = "/relay/send";
inline constexpr const char* kRecv = "/relay/recv";
inline constexpr const char* kClose = "/relay/close";
inline constexpr const char* kPresence = "/clip/presence";
inline constexpr const char* kPut = "/clip/put";
inline constexpr const char* kList = "/clip/list";
}  // namespace path

// Time and output of the client, injectable so tests neither wait for the real
// limits nor write to the process's standard error.
struct RelayClientConfig {
    struct Limits {
        std::chrono::milliseconds send{15'000};
        std::chrono::milliseconds recv{35'000};  // long enough for a held receive
        std::chrono::milliseconds close{10'000};
        std::chrono::milliseconds presence{10'000};
        std::chrono::milliseconds put{20'000};
        std::chrono::milliseconds list{15'000};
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
};

inline constexpr int kRelayAttempts = 2;
// Text of a relay's answer kept in an error or log line.
inline constexpr std::size_t kShownAnswerBytes = 300;

// Sends `body` signed with the device key to the relay endpoint `path` and
// returns the response text of a 2xx answer. 5xx answers and transport
// failures are tried once more after the pause, with a new signature.
CmdResult<std::string> signed_relay_post(Keychain& keychain, const RelayClientConfig& config,
                                         const std::string& path, const nlohmann::json& body,
                                         std::chrono::milliseconds limit);

}  // namespace zilt::relay

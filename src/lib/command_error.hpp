#pragma once
#include <nlohmann/json.hpp>
#include <string>

#include "base/result.hpp"

namespace zilt {

// The one error every native command fails with; crosses the seam as {kind, message}.
struct CommandError {
    std::string kind;
    std::string message;

    static CommandError keyring(const std::string& detail) {
        return {"keyring", "keyring: " + detail};
    }
    static CommandError relay(const std::string& detail) { return {"relay", "relay: " + detail}; }
    static CommandError crypto(const std::string& detail) {
        return {"crypto", "crypto: " + detail};
    }
    static CommandError other(const std::string& detail) { return {"other", detail}; }
    static CommandError json(const std::string& detail) { return {"other", "json: " + detail}; }

    nlohmann::ordered_json to_json() const { return {{"kind", kind}, {"message", message}}; }
    bool operator==(const CommandError&) const = default;
};

template <typename T>
using CmdResult = Result<T, CommandError>;
using CmdStatus = Status<CommandError>;

}  // namespace zilt

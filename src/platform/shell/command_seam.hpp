#pragma once
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace zilt::platform {

// What a command invocation from the page answers with.
struct InvokeReply {
    enum class Kind {
        ok,       // value: the result
        failed,   // value: the CommandError object
        invalid,  // value: a plain text (unknown command, bad argument)
    };
    Kind kind;
    nlohmann::ordered_json value;
};

// Runs one named command with its JSON arguments; `reply` is called once, on the main thread.
using CommandDispatcher = std::function<void(const std::string& name, const nlohmann::json& args,
                                             std::function<void(InvokeReply)> reply)>;

}  // namespace zilt::platform

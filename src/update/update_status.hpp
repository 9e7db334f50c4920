#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace zilt::update {

// What the person is told about updates: the `zilt://update` payload and the
// answer of update_status. "current", "ready" and "installing" carry a
// version, "failed" a message, the others nothing.
struct UpdateStatus {
    enum class State { idle, checking, current, ready, installing, failed };
    State state = State::idle;
    std::string detail;  // the version or the message, by state

    static UpdateStatus idle() { return {}; }
    static UpdateStatus checking() { return {State::checking, {}}; }
    static UpdateStatus current(std::string version) {
        return {State::current, std::move(version)};
    }
    static UpdateStatus ready(std::string version) { return {State::ready, std::move(version)}; }
    static UpdateStatus installing(std::string version) {
        return {State::installing, std::move(version)};
    }
    static UpdateStatus failed(std::string message) { return {State::failed, std::move(message)}; }

    nlohmann::ordered_json to_json() const;
    bool operator==(const UpdateStatus&) const = default;
};

}  // namespace zilt::update

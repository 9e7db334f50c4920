#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace zilt::platform {

// Named events to every listener of the UI page. Safe to call from any thread.
class EventEmitter {
  public:
    virtual ~EventEmitter() = default;
    virtual void emit(const std::string& name, const nlohmann::json& payload) = 0;
};

}  // namespace zilt::platform

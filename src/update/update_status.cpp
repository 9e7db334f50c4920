#include "update/update_status.hpp"

namespace zilt::update {

nlohmann::ordered_json UpdateStatus::to_json() const {
    switch (state) {
        case State::idle:
            return {{"state", "idle"}};
        case State::checking:
            return {{"state", "checking"}};
        case State::current:
            return {{"state", "current"}, {"version", detail}};
        case State::ready:
            return {{"state", "ready"}, {"version", detail}};
        case State::installing:
            return {{"state", "installing"}, {"version", detail}};
        case State::failed:
            return {{"state", "failed"}, {"message", detail}};
    }
    return {{"state", "idle"}};
}

}  // namespace zilt::update

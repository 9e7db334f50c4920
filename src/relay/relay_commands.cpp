#include "relay/relay_commands.hpp"

#include <memory>

#include "lib/services.hpp"
#include "relay/relay_responses.hpp"

namespace zilt {
namespace {

using relay::RelayClientConfig;
using R = CmdResult<ordered_json>;
using Shape = CmdResult<ordered_json> (*)(const std::string&);

// Registers one endpoint command: `body` reads the arguments into the request
// body, `shape` turns the answer text into the result (null when not read).
template <typename BodyFn>
void add_endpoint(Services& core, const char* name, const char* path,
                  std::chrono::milliseconds limit, std::shared_ptr<const RelayClientConfig> config,
                  BodyFn body, Shape shape) {
    core.commands.add(name, Runs::task,
                      [&core, path, limit, config, body, shape](const ArgReader& a) -> CommandJob {
                          return [&core, path, limit, config, shape, request = body(a)]() -> R {
                              auto text = relay::signed_relay_post(core.keychain, *config, path,
                                                                   request, limit);
                              if (!text) return R::failure(text.error());
                              if (!shape) return ordered_json(nullptr);
                              return shape(text.value());
                          };
                      });
}

}  // namespace

void add_relay_commands(Services& core, RelayClientConfig config) {
    namespace p = relay::path;
    const auto shared = std::make_shared<const RelayClientConfig>(std::move(config));
    const auto& limits = shared->limits;

    add_endpoint(
        core, "relay_send", p::kSend, limits.send, shared,
        [](const ArgReader& a) {
            return nlohmann::json{{"frame", a.text("frame")}, {"mailboxId", a.text("mailboxId")}};
        },
        relay::seq_of_send);
    add_endpoint(
        core, "relay_recv", p::kRecv, limits.recv, shared,
        [](const ArgReader& a) {
            return nlohmann::json{{"after", a.unsigned_int("after")},
                                  {"mailboxId", a.text("mailboxId")}};
        },
        relay::recv_response);
    add_endpoint(
        core, "relay_close", p::kClose, limits.close, shared,
        [](const ArgReader& a) {
            return nlohmann::json{{"mailboxId", a.text("mailboxId")}};
        },
        nullptr);
    add_endpoint(
        core, "clip_presence", p::kPresence, limits.presence, shared,
        [](const ArgReader& a) {
            return nlohmann::json{{"groupId", a.text("groupId")}, {"on", a.boolean("on")}};
        },
        relay::on_count);
    // The item is held as nlohmann::json, so it goes out with sorted keys at every depth.
    add_endpoint(
        core, "clip_put", p::kPut, limits.put, shared,
        [](const ArgReader& a) { return nlohmann::json(a.any("item")); }, nullptr);
    add_endpoint(
        core, "clip_list", p::kList, limits.list, shared,
        [](const ArgReader& a) {
            return nlohmann::json{{"groupId", a.text("groupId")}};
        },
        relay::listed_items);
}

}  // namespace zilt

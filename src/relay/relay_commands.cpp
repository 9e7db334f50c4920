#include "relay/relay_commands.hpp"

#include <memory>
#include <type_traits>

#include "lib/services.hpp"
#include "relay/relay_responses.hpp"
#include "relay_wire/wire.hpp"

namespace zilt {
namespace {

using relay::RelayClientConfig;
using R = CmdResult<ordered_json>;
using Shape = CmdResult<ordered_json> (*)(const std::string&);

// Registers one endpoint command: `body` reads the arguments into the request
// body, `shape` turns the answer text into the result (null when not read).
// `limit` is the request's time limit, fixed or chosen from the body.
template <typename BodyFn, typename LimitFn>
void add_endpoint(Services& core, const char* name, const char* path, LimitFn limit_of,
                  std::shared_ptr<const RelayClientConfig> config, BodyFn body, Shape shape) {
    core.commands.add(
        name, Runs::task,
        [&core, path, limit_of, config, body, shape](const ArgReader& a) -> CommandJob {
            nlohmann::json request = body(a);
            std::chrono::milliseconds limit;
            if constexpr (std::is_invocable_v<LimitFn, const nlohmann::json&>)
                limit = limit_of(request);
            else
                limit = limit_of;
            return [&core, path, limit, config, shape, request = std::move(request)]() -> R {
                auto text = relay::signed_relay_post(core.keychain, *config, path, request, limit);
                if (!text) return R::failure(text.error());
                if (!shape) return ordered_json(nullptr);
                return shape(text.value());
            };
        });
}

}  // namespace

void add_relay_commands(Services& core, RelayClientConfig config) {
    namespace p = relay::path;
    // The commands take the fields of the bodies they post, under the same names.
    namespace f = relay_wire::field;
    const auto shared = std::make_shared<const RelayClientConfig>(std::move(config));
    const auto& limits = shared->limits;

    add_endpoint(
        core, "relay_send", p::kSend, limits.send, shared,
        [](const ArgReader& a) {
            return nlohmann::json{{f::kFrame, a.text(f::kFrame)},
                                  {f::kMailboxId, a.text(f::kMailboxId)}};
        },
        relay::seq_of_send);
    add_endpoint(
        core, "relay_recv", p::kRecv, limits.recv, shared,
        [](const ArgReader& a) {
            return nlohmann::json{{f::kAfter, a.unsigned_int(f::kAfter)},
                                  {f::kMailboxId, a.text(f::kMailboxId)}};
        },
        relay::recv_response);
    add_endpoint(
        core, "relay_close", p::kClose, limits.close, shared,
        [](const ArgReader& a) {
            return nlohmann::json{{f::kMailboxId, a.text(f::kMailboxId)}};
        },
        nullptr);
    add_endpoint(
        core, "clip_presence", p::kPresence, limits.presence, shared,
        [](const ArgReader& a) {
            return nlohmann::json{{f::kGroupId, a.text(f::kGroupId)}, {f::kOn, a.boolean(f::kOn)}};
        },
        relay::on_count);
    // The item is held as nlohmann::json, so it goes out with sorted keys at every depth.
    add_endpoint(
        core, "clip_put", p::kPut, limits.put, shared,
        [](const ArgReader& a) { return nlohmann::json(a.any("item")); }, nullptr);
    add_endpoint(
        core, "clip_list", p::kList,
        // A held listing runs on a worker like a held receive, so it blocks neither the
        // main thread nor other relay calls; its limit outlasts the relay's hold.
        [list = limits.list, held = limits.held_list](const nlohmann::json& request) {
            return request.value(f::kWait, false) ? held : list;
        },
        shared,
        [](const ArgReader& a) {
            nlohmann::json body{{f::kGroupId, a.text(f::kGroupId)}};
            // Only a caller that asks to wait sends the new fields: older relays see today's body.
            if (a.has(f::kWait) && a.boolean(f::kWait)) {
                body[f::kWait] = true;
                body[f::kNewest] = a.has(f::kNewest) ? a.text(f::kNewest) : std::string();
            }
            return body;
        },
        relay::listed_items);
}

}  // namespace zilt

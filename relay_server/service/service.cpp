#include "service/service.hpp"

#include <iostream>
#include <mutex>
#include <optional>
#include <variant>

#include "service/device_gate.hpp"
#include "service/flat_json.hpp"
#include "service/long_poll.hpp"
#include "service/rate_limiter.hpp"
#include "service/replay_memory.hpp"
#include "store/memory_store.hpp"

namespace zilt::relay_server {

using nlohmann::json;
using nlohmann::ordered_json;
namespace f = relay_wire::field;

LogSink stderr_log() {
    return [](std::string_view line) {
        static std::mutex mutex;
        std::lock_guard lock(mutex);
        std::cerr << line << '\n' << std::flush;
    };
}

ServiceParts memory_parts(const RelayOptions& options, std::shared_ptr<RelayStore> store) {
    return ServiceParts{
        std::move(store),
        std::make_shared<SplitDeviceGate>(
            std::make_shared<MemoryReplayMemory>(options.max_remembered_signatures,
                                                 options.network_share_divisor),
            std::make_shared<TokenBuckets>(options.rate_per_sec, options.rate_burst)),
        std::make_shared<TokenBuckets>(options.address_rate_per_sec, options.address_burst)};
}

struct RelayService::Call {
    json body;
    std::string device;
    NetworksPtr networks;  // of the source address: creations and stored bytes are charged to them
    Millis now;
    boost::asio::any_io_executor executor;
    Done done;
    std::optional<Reply> refusal;  // set by a field reader; the handler stops
};

namespace {

std::string dump(const auto& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// `"name":`, for answers written without building a tree.
std::string member(const char* name) { return '"' + std::string(name) + "\":"; }

// Stored texts are refused when the budget is spent; items live a minute and frames an hour,
// so a short wait usually frees room.
constexpr unsigned kRetryAfterSecs = 5;
// A shared store out of reach reconnects within about two seconds.
constexpr unsigned kStoreRetryAfterSecs = 2;

// Clipboard items are small flat records; a few fields beyond the known ones are tolerated.
constexpr std::size_t kMaxItemFields = 16;

std::int64_t whole_seconds(Millis ms) { return ms >= 0 ? ms / 1000 : (ms - 999) / 1000; }

// Field readers: each refuses the call with a 400 that names the field.
json* field(RelayService::Call& call, const char* name) {
    auto it = call.body.find(name);
    return it == call.body.end() ? nullptr : &*it;
}

std::optional<std::string> read_id(RelayService::Call& call, const char* name) {
    const json* value = field(call, name);
    if (!value || !value->is_string() || value->get_ref<const std::string&>().empty() ||
        value->get_ref<const std::string&>().size() > defaults::kMaxIdBytes) {
        call.refusal =
            refuse::bad_request(std::string(name) + " must be a non-empty text of at most " +
                                std::to_string(defaults::kMaxIdBytes) + " bytes");
        return std::nullopt;
    }
    return value->get<std::string>();
}

std::optional<Reply> store_refusal(StoreRefusal refusal) {
    switch (refusal) {
        case StoreRefusal::none:
            return std::nullopt;
        case StoreRefusal::mailbox_full:
            return refuse::mailbox_full();
        case StoreRefusal::group_full:
            return refuse::group_full();
        case StoreRefusal::budget_spent:
            return refuse::storage_full(kRetryAfterSecs);
        case StoreRefusal::relay_full:
            return refuse::storage_full(kRetryAfterSecs);
        case StoreRefusal::too_many_boxes:
            return refuse::too_many_mailboxes();
        case StoreRefusal::too_many_groups:
            return refuse::too_many_groups();
        case StoreRefusal::presence_full:
            return refuse::presence_full();
        case StoreRefusal::network_share:
            return refuse::network_share();
    }
    return refuse::internal_error();
}

}  // namespace

RelayService::RelayService(const RelayOptions& options, ServiceParts parts,
                           std::shared_ptr<const Clock> clock, LogSink log)
    : options_(options),
      parts_(std::move(parts)),
      clock_(std::move(clock)),
      address_body_bytes_(options.address_body_bytes_per_sec,
                          2.0 * static_cast<double>(largest_body(options))),
      log_(std::move(log)) {}

std::optional<RelayService::RouteInfo> RelayService::route_for(std::string_view path) const {
    using namespace defaults;
    namespace p = relay_wire::path;
    if (path == p::kSend)
        return RouteInfo{&RelayService::send, options_.max_frame_bytes + kSendEnvelopeBytes, true};
    if (path == p::kRecv) return RouteInfo{&RelayService::recv, kSmallBodyBytes, false};
    if (path == p::kClose) return RouteInfo{&RelayService::close, kSmallBodyBytes, true};
    if (path == p::kPresence) return RouteInfo{&RelayService::presence, kSmallBodyBytes, true};
    if (path == p::kPut) return RouteInfo{&RelayService::put, options_.max_body_bytes, true};
    if (path == p::kList) return RouteInfo{&RelayService::list, kSmallBodyBytes, false};
    return std::nullopt;
}

Reply RelayService::store_failure(const std::exception& error, const RequestHead& head) const {
    if (dynamic_cast<const StoreFull*>(&error)) return refuse::storage_full(kRetryAfterSecs);
    if (dynamic_cast<const StoreUnavailable*>(&error))
        return refuse::store_unavailable(kStoreRetryAfterSecs);
    log_("[zilt-relay] handler error on " + log_text(head.target) + ": " + log_text(error.what()));
    return refuse::internal_error();
}

void RelayService::log_refusal(const RequestHead& head, const Reply& reply) const {
    // The reason texts are ours; the target is the client's and is escaped. Bodies, frames and
    // signatures never reach the log.
    log_("[zilt-relay] " + std::to_string(reply.status) + " " + log_text(head.target) + " from " +
         head.remote + ": " + reply.body);
}

RelayService::Admission RelayService::admit(const RequestHead& head) {
    Admission admission;
    auto refuse_with = [&](Reply reply) {
        log_refusal(head, reply);
        admission.refusal = std::move(reply);
        return admission;
    };
    const Millis now = clock_->now_ms();
    // First, so that every request from an address costs it, whatever else is wrong with it.
    if (!parts_.address_limits->allow(head.address, now))
        return refuse_with(refuse::address_limited());
    const auto route = route_for(head.target);
    if (!route) return refuse_with(refuse::not_found());
    if (head.method != "POST") return refuse_with(refuse::method_not_allowed());
    VerifyResult checked =
        check_signed_headers(head.headers, whole_seconds(now), options_.skew_secs);
    if (!checked.ok) return refuse_with(refuse::unauthorized(checked.reason));
    if (head.content_length && *head.content_length > route->body_limit)
        return refuse_with(refuse::body_too_large());
    // Chunked bodies count at their route's limit: their size is known only at the end.
    const std::uint64_t declared = head.content_length.value_or(route->body_limit);
    if (declared > defaults::kSmallBodyBytes) {
        if (!address_body_bytes_.take(head.address, now, static_cast<double>(declared)))
            return refuse_with(refuse::address_limited());
        admission.counted_body_bytes = declared;
    }
    admission.body_limit = route->body_limit;
    return admission;
}

bool RelayService::refuses_connection(const std::string& address) {
    return !parts_.address_limits->has_token(address, clock_->now_ms());
}

void RelayService::handle(IncomingRequest request, boost::asio::any_io_executor executor,
                          Done done) {
    const RequestHead& head = request.head;
    auto refuse_with = [&](Reply reply) {
        log_refusal(head, reply);
        done(std::move(reply));
    };

    const auto route = route_for(head.target);
    if (!route || head.method != "POST")
        return refuse_with(refuse::not_found());  // admit() let it in: a caller fault
    if (request.body.size() > route->body_limit) return refuse_with(refuse::body_too_large());

    Call call;
    call.now = clock_->now_ms();
    call.networks = std::make_shared<const Networks>(networks_of(head.remote));
    VerifyResult verified = verify_signed_request(head.target, request.body, head.headers,
                                                  whole_seconds(call.now), options_.skew_secs);
    if (!verified.ok) return refuse_with(refuse::unauthorized(verified.reason));

    // A request stays valid while its timestamp is within the window, so it is remembered for
    // the window's whole width (and a second for rounding).
    const std::string replay = route->refuses_replay
                                   ? replay_key(*head.headers.pubkey, *head.headers.signature)
                                   : std::string();
    const Millis remember_until = call.now + (2 * options_.skew_secs + 1) * 1000;
    DeviceGate::Outcome admitted;
    try {
        // On a store failure nothing is remembered and nothing carried out: a replay stays
        // impossible.
        admitted =
            parts_.devices->admit(verified.device, replay, remember_until, call.now, call.networks);
    } catch (const std::exception& e) {
        return refuse_with(store_failure(e, head));
    }
    switch (admitted) {
        case DeviceGate::Outcome::pass:
            break;
        case DeviceGate::Outcome::replayed:
            return refuse_with(refuse::replayed());
        case DeviceGate::Outcome::memory_full:
            return refuse_with(refuse::busy(kRetryAfterSecs));
        case DeviceGate::Outcome::rate_limited:
            return refuse_with(refuse::rate_limited());
    }
    // From here on a refusal means the request was not carried out: its signature may come again
    // (a client retrying a 5xx within the same second signs the same bytes).
    auto forget = [this, device = verified.device](const std::string& key) {
        if (!key.empty()) parts_.devices->forget(device, key);
    };
    auto refuse_and_forget = [&](Reply reply) {
        forget(replay);
        refuse_with(std::move(reply));
    };

    auto parsed = parse_flat_object(request.body);
    if (auto* error = std::get_if<std::string>(&parsed))
        return refuse_and_forget(refuse::bad_request(*error));
    call.body = std::move(std::get<json>(parsed));

    call.device = std::move(verified.device);
    call.executor = executor;
    // Refusals found by a handler are logged here; a held receive answers through its own path.
    call.done = [this, done, replay, forget,
                 head =
                     RequestHead{head.method, head.target, {}, {}, {}, head.remote}](Reply reply) {
        if (!reply.ok()) {
            forget(replay);
            log_refusal(head, reply);
        }
        done(std::move(reply));
    };
    try {
        (this->*(route->route))(call);
    } catch (const std::exception& e) {
        call.done(store_failure(e, head));
        return;
    }
    if (call.refusal) call.done(std::move(*call.refusal));
}

void RelayService::send(Call& call) {
    auto mailbox = read_id(call, f::kMailboxId);
    if (!mailbox) return;
    json* frame = field(call, f::kFrame);
    if (!frame || !frame->is_string()) {
        call.refusal = refuse::bad_request(std::string(f::kFrame) + " must be a text");
        return;
    }
    if (frame->get_ref<const std::string&>().size() > options_.max_frame_bytes) {
        call.refusal = refuse::frame_too_large();
        return;
    }
    AppendResult appended =
        parts_.store->append_frame(*mailbox, share_text(std::move(frame->get_ref<std::string&>())),
                                   Owner(call.device, call.networks), call.now);
    if (auto refusal = store_refusal(appended.refusal)) {
        call.refusal = std::move(refusal);
        return;
    }
    call.done(json_reply(dump(ordered_json{{f::kSeq, appended.seq}})));
}

void RelayService::recv(Call& call) {
    auto mailbox = read_id(call, f::kMailboxId);
    if (!mailbox) return;
    const json* after = field(call, f::kAfter);
    if (!after || !after->is_number_unsigned()) {
        call.refusal =
            refuse::bad_request(std::string(f::kAfter) + " must be a non-negative integer");
        return;
    }
    const auto hold =
        shutting_down_ ? std::chrono::milliseconds(0) : std::chrono::milliseconds(options_.hold_ms);
    receive_with_hold(parts_.store, *mailbox, after->get<std::uint64_t>(), hold, call.executor,
                      [done = call.done](FrameBatch batch) {
                          // Serialised here, with no store lock held: the batch shares the stored
                          // texts.
                          static const std::string frames = "{" + member(f::kFrames) + "[",
                                                   seq = "{" + member(f::kSeq),
                                                   frame = "," + member(f::kFrame),
                                                   cursor = "]," + member(f::kCursor);
                          std::string out = frames;
                          for (std::size_t i = 0; i < batch.frames.size(); ++i) {
                              if (i) out += ',';
                              out += seq + std::to_string(batch.frames[i].seq) + frame;
                              out += dump(json(*batch.frames[i].frame));
                              out += '}';
                          }
                          out += cursor + std::to_string(batch.cursor) + "}";
                          done(json_reply(std::move(out)));
                      });
}

void RelayService::close(Call& call) {
    auto mailbox = read_id(call, f::kMailboxId);
    if (!mailbox) return;
    parts_.store->close_mailbox(*mailbox);
    call.done(json_reply(dump(ordered_json{{f::kOk, true}})));
}

void RelayService::presence(Call& call) {
    auto group = read_id(call, f::kGroupId);
    if (!group) return;
    const json* on = field(call, f::kOn);
    if (!on || !on->is_boolean()) {
        call.refusal = refuse::bad_request(std::string(f::kOn) + " must be true or false");
        return;
    }
    std::optional<Millis> expires;
    if (on->get<bool>()) expires = call.now + options_.presence_ttl_secs * 1000;
    const PresenceResult result =
        parts_.store->set_presence(*group, Owner(call.device, call.networks), expires, call.now);
    if (auto refusal = store_refusal(result.refusal)) {
        call.refusal = std::move(refusal);
        return;
    }
    call.done(json_reply(dump(ordered_json{{f::kOnCount, result.on_count}})));
}

void RelayService::put(Call& call) {
    auto group = read_id(call, f::kGroupId);
    if (!group) return;
    if (call.body.size() > kMaxItemFields) {
        call.refusal = refuse::bad_request("an item has at most " + std::to_string(kMaxItemFields) +
                                           " fields");
        return;
    }
    for (const char* name : {f::kItemId, f::kKind, f::kCiphertext, f::kReason}) {
        const json* value = field(call, name);
        if (value && !value->is_string()) {
            call.refusal = refuse::bad_request(std::string(name) + " must be a text");
            return;
        }
    }
    if (const json* epoch = field(call, f::kKeyEpoch); epoch && !epoch->is_number()) {
        call.refusal = refuse::bad_request(std::string(f::kKeyEpoch) + " must be a number");
        return;
    }
    const Millis expires = call.now + options_.item_ttl_secs * 1000;
    json& item = call.body;
    // What the relay vouches for replaces anything the uploader wrote under these names.
    item[f::kOrigin] = call.device;
    item[f::kCreatedAt] = call.now;
    item[f::kExpiresAt] = expires;
    // Stored as its finished text: listing copies pointers, never a tree.
    if (auto refusal = store_refusal(parts_.store->put_item(*group, share_text(dump(item)),
                                                            Owner(call.device, call.networks),
                                                            expires, call.now))) {
        call.refusal = std::move(refusal);
        return;
    }
    call.done(json_reply(dump(ordered_json{{f::kExpiresAt, expires}})));
}

namespace {

// Whether a listed item's id is `id_json` (the id as a JSON text). Listed texts are compact
// objects written by put() from a flat body, so the member is found without parsing what may
// be megabytes of ciphertext: a quote inside any key or text is escaped, so `"itemId":` after
// `{` or `,` can only be the member itself.
bool has_item_id(const std::string& item, const std::string& id_json) {
    static const std::string kName = member(f::kItemId);
    for (std::size_t at = item.rfind(kName); at != std::string::npos && at > 0;
         at = at == 0 ? std::string::npos : item.rfind(kName, at - 1)) {
        if (item[at - 1] != '{' && item[at - 1] != ',') continue;
        const std::size_t value = at + kName.size();
        return item.compare(value, id_json.size(), id_json) == 0 &&
               value + id_json.size() < item.size() &&
               (item[value + id_json.size()] == ',' || item[value + id_json.size()] == '}');
    }
    // No id at all: what a caller that names none has.
    return id_json == R"("")";
}

std::string listing_text(const std::vector<SharedText>& items) {
    static const std::string items_start = "{" + member(f::kItems) + "[";
    std::size_t size = items_start.size() + 2;
    for (const auto& item : items) size += item->size() + 1;
    std::string out;
    out.reserve(size);
    out += items_start;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        out += *items[i];
    }
    out += "]}";
    return out;
}

}  // namespace

void RelayService::list(Call& call) {
    auto group = read_id(call, f::kGroupId);
    if (!group) return;
    const json* wait = field(call, f::kWait);
    if (wait && !wait->is_boolean()) {
        call.refusal = refuse::bad_request(std::string(f::kWait) + " must be true or false");
        return;
    }
    const json* newest = field(call, f::kNewest);
    if (newest && (!newest->is_string() ||
                   newest->get_ref<const std::string&>().size() > defaults::kMaxIdBytes)) {
        call.refusal = refuse::bad_request(std::string(f::kNewest) + " must be a text of at most " +
                                           std::to_string(defaults::kMaxIdBytes) + " bytes");
        return;
    }
    if (!wait || !wait->get<bool>()) {
        call.done(json_reply(listing_text(parts_.store->list_items(*group, call.now))));
        return;
    }
    // The caller has what the group holds when the newest item listed is the one it names, or
    // when the group is empty and it names none.
    const std::string newest_json = dump(json(newest ? newest->get<std::string>() : std::string()));
    auto is_current = [newest_json](const std::vector<SharedText>& items) {
        return items.empty() ? newest_json == R"("")" : has_item_id(*items.back(), newest_json);
    };
    const auto hold = shutting_down_ ? std::chrono::milliseconds(0)
                                     : std::chrono::milliseconds(options_.list_hold_ms);
    list_with_hold(
        parts_.store, *group, std::move(is_current), [clock = clock_] { return clock->now_ms(); },
        hold, call.executor,
        [done = call.done](std::optional<std::vector<SharedText>> items) {
            done(items ? json_reply(listing_text(*items))
                       : refuse::store_unavailable(kStoreRetryAfterSecs));
        });
}

void RelayService::sweep() {
    const Millis now = clock_->now_ms();
    parts_.store->sweep(now);
    parts_.devices->sweep(now);
    parts_.address_limits->sweep(now);
    address_body_bytes_.sweep(now);
}

void RelayService::begin_shutdown() {
    shutting_down_ = true;
    parts_.store->wake_all();
}

}  // namespace zilt::relay_server

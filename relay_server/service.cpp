#include "service.hpp"

#include <iostream>
#include <mutex>
#include <optional>

#include "long_poll.hpp"

namespace zilt::relay_server {

using nlohmann::json;
using nlohmann::ordered_json;

LogSink stderr_log() {
  return [](std::string_view line) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::cerr << line << '\n' << std::flush;
  };
}

struct RelayService::Call {
  json body;
  std::string device;
  Millis now;
  boost::asio::any_io_executor executor;
  Done done;
  std::optional<Reply> refusal;  // set by a field reader; the handler stops
};

namespace {

std::string dump(const auto& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Our JSON writer recurses; refusing deep input keeps a hostile item from exhausting the stack
// when it is listed.
constexpr int kMaxJsonDepth = 32;

bool nested_too_deeply(std::string_view text) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > kMaxJsonDepth) return true;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return false;
}

// Field readers: each refuses the call with a 400 that names the field.
const json* field(RelayService::Call& call, const char* name) {
  auto it = call.body.find(name);
  return it == call.body.end() ? nullptr : &*it;
}

std::optional<std::string> read_id(RelayService::Call& call, const char* name) {
  const json* value = field(call, name);
  if (!value || !value->is_string() || value->get_ref<const std::string&>().empty() ||
      value->get_ref<const std::string&>().size() > defaults::kMaxIdBytes) {
    call.refusal = refuse::bad_request(std::string(name) + " must be a non-empty text of at most " +
                                       std::to_string(defaults::kMaxIdBytes) + " bytes");
    return std::nullopt;
  }
  return value->get<std::string>();
}

}  // namespace

RelayService::RelayService(const RelayOptions& options, std::shared_ptr<RelayStore> store,
                           std::shared_ptr<const Clock> clock, LogSink log)
    : options_(options),
      store_(std::move(store)),
      clock_(std::move(clock)),
      log_(std::move(log)),
      limiter_(options.rate_per_sec, options.rate_burst) {}

RelayService::Route RelayService::route_for(std::string_view path) {
  namespace p = relay_wire::path;
  if (path == p::kSend) return &RelayService::send;
  if (path == p::kRecv) return &RelayService::recv;
  if (path == p::kClose) return &RelayService::close;
  if (path == p::kPresence) return &RelayService::presence;
  if (path == p::kPut) return &RelayService::put;
  if (path == p::kList) return &RelayService::list;
  return nullptr;
}

void RelayService::log_refusal(const IncomingRequest& request, const Reply& reply) const {
  // The reason texts are ours; request bodies, frames and signatures never reach the log.
  std::string line = "[zilt-relay] " + std::to_string(reply.status) + " " + request.target.substr(0, 64) + " from " +
                     request.remote + ": " + reply.body;
  log_(line);
}

void RelayService::handle(IncomingRequest request, boost::asio::any_io_executor executor, Done done) {
  auto refuse_with = [&](Reply reply) {
    log_refusal(request, reply);
    done(std::move(reply));
  };

  const Route route = route_for(request.target);
  if (!route) return refuse_with(refuse::not_found());
  if (request.method != "POST") return refuse_with(refuse::method_not_allowed());

  Call call;
  call.now = clock_->now_ms();
  const std::int64_t now_secs = call.now >= 0 ? call.now / 1000 : (call.now - 999) / 1000;
  VerifyResult verified =
      verify_signed_request(request.target, request.body, request.headers, now_secs, options_.skew_secs);
  if (!verified.ok) return refuse_with(refuse::unauthorized(verified.reason));
  if (!limiter_.allow(verified.device, call.now)) return refuse_with(refuse::rate_limited());

  if (nested_too_deeply(request.body)) return refuse_with(refuse::bad_request("JSON nested too deeply"));
  call.body = json::parse(request.body, nullptr, false);
  if (call.body.is_discarded()) return refuse_with(refuse::bad_request("body is not valid JSON"));
  if (!call.body.is_object()) return refuse_with(refuse::bad_request("body must be a JSON object"));

  call.device = std::move(verified.device);
  call.executor = executor;
  // Refusals found by a handler are logged here; a held receive answers through its own path.
  call.done = [this, done,
               request = IncomingRequest{request.method, request.target, {}, {}, request.remote}](Reply reply) {
    if (!reply.ok()) log_refusal(request, reply);
    done(std::move(reply));
  };
  try {
    (this->*route)(call);
  } catch (const std::exception& e) {
    log_("[zilt-relay] handler error on " + request.target + ": " + e.what());
    call.done(refuse::internal_error());
    return;
  }
  if (call.refusal) call.done(std::move(*call.refusal));
}

void RelayService::send(Call& call) {
  auto mailbox = read_id(call, "mailboxId");
  if (!mailbox) return;
  const json* frame = field(call, "frame");
  if (!frame || !frame->is_string()) {
    call.refusal = refuse::bad_request("frame must be a text");
    return;
  }
  if (frame->get_ref<const std::string&>().size() > options_.max_frame_bytes) {
    call.refusal = refuse::frame_too_large();
    return;
  }
  AppendResult appended = store_->append_frame(*mailbox, frame->get<std::string>(), call.now);
  if (appended.refusal == StoreRefusal::mailbox_full) {
    call.refusal = refuse::mailbox_full();
    return;
  }
  call.done(json_reply(dump(ordered_json{{"seq", appended.seq}})));
}

void RelayService::recv(Call& call) {
  auto mailbox = read_id(call, "mailboxId");
  if (!mailbox) return;
  const json* after = field(call, "after");
  if (!after || !after->is_number_unsigned()) {
    call.refusal = refuse::bad_request("after must be a non-negative integer");
    return;
  }
  const auto hold = shutting_down_ ? std::chrono::milliseconds(0) : std::chrono::milliseconds(options_.hold_ms);
  receive_with_hold(store_, *mailbox, after->get<std::uint64_t>(), hold, call.executor,
                    [done = call.done](FrameBatch batch) {
                      ordered_json frames = ordered_json::array();
                      for (auto& f : batch.frames)
                        frames.push_back(ordered_json{{"seq", f.seq}, {"frame", std::move(f.frame)}});
                      done(json_reply(dump(ordered_json{{"frames", std::move(frames)}, {"cursor", batch.cursor}})));
                    });
}

void RelayService::close(Call& call) {
  auto mailbox = read_id(call, "mailboxId");
  if (!mailbox) return;
  store_->close_mailbox(*mailbox);
  call.done(json_reply(R"({"ok":true})"));
}

void RelayService::presence(Call& call) {
  auto group = read_id(call, "groupId");
  if (!group) return;
  const json* on = field(call, "on");
  if (!on || !on->is_boolean()) {
    call.refusal = refuse::bad_request("on must be true or false");
    return;
  }
  std::optional<Millis> expires;
  if (on->get<bool>()) expires = call.now + options_.presence_ttl_secs * 1000;
  const std::size_t count = store_->set_presence(*group, call.device, expires, call.now);
  call.done(json_reply(dump(ordered_json{{"onCount", count}})));
}

void RelayService::put(Call& call) {
  auto group = read_id(call, "groupId");
  if (!group) return;
  const Millis expires = call.now + options_.item_ttl_secs * 1000;
  json item = std::move(call.body);
  // What the relay vouches for replaces anything the uploader wrote under these names.
  item["origin"] = call.device;
  item["createdAt"] = call.now;
  item["expiresAt"] = expires;
  if (store_->put_item(*group, std::move(item), expires, call.now) == StoreRefusal::group_full) {
    call.refusal = refuse::group_full();
    return;
  }
  call.done(json_reply(dump(ordered_json{{"expiresAt", expires}})));
}

void RelayService::list(Call& call) {
  auto group = read_id(call, "groupId");
  if (!group) return;
  call.done(json_reply(dump(json{{"items", store_->list_items(*group, call.now)}})));
}

void RelayService::sweep() {
  const Millis now = clock_->now_ms();
  store_->sweep(now);
  limiter_.sweep(now);
}

void RelayService::begin_shutdown() {
  shutting_down_ = true;
  store_->wake_all();
}

}  // namespace zilt::relay_server

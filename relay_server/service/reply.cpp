#include "service/reply.hpp"

namespace zilt::relay_server {
namespace {
Reply text(unsigned status, std::string body) {
    return Reply{status, std::move(body), "text/plain; charset=utf-8"};
}
}  // namespace

Reply json_reply(std::string body) { return Reply{200, std::move(body), "application/json"}; }

namespace refuse {
Reply unauthorized(std::string reason) { return text(401, std::move(reason)); }
Reply replayed() { return text(401, "request already seen: sign each request anew"); }
Reply bad_request(std::string reason) { return text(400, std::move(reason)); }
Reply not_found() { return text(404, "unknown path"); }
Reply method_not_allowed() { return text(405, "only POST is allowed"); }
Reply body_too_large() { return text(413, "request body too large"); }
Reply frame_too_large() { return text(413, "frame too large"); }
Reply mailbox_full() { return text(429, "mailbox full: too many frames waiting"); }
Reply group_full() { return text(429, "clipboard group full: too many items"); }
Reply rate_limited() { return text(429, "too many requests from this device"); }
Reply address_limited() { return text(429, "too many requests from this address"); }
Reply too_many_mailboxes() { return text(429, "too many mailboxes created by this device"); }
Reply too_many_groups() { return text(429, "too many clipboard groups created by this device"); }
Reply network_share() {
    return text(429, "this network holds its share of the relay's storage, try again later");
}
Reply presence_full() { return text(429, "presence limit reached for this group or device"); }
Reply storage_full(unsigned retry_after_secs) {
    Reply r = text(503, "relay storage full, try again later");
    r.retry_after_secs = retry_after_secs;
    return r;
}
Reply busy(unsigned retry_after_secs) {
    Reply r = text(503, "relay busy, try again later");
    r.retry_after_secs = retry_after_secs;
    return r;
}
Reply store_unavailable(unsigned retry_after_secs) {
    Reply r = text(503, "relay storage unavailable, try again");
    r.retry_after_secs = retry_after_secs;
    return r;
}
Reply internal_error() { return text(500, "internal error"); }
}  // namespace refuse

}  // namespace zilt::relay_server

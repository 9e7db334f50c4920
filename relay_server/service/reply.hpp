#pragma once
#include <string>

namespace zilt::relay_server {

// What the HTTP layer sends back; handlers never touch Beast types.
struct Reply {
    unsigned status = 200;
    std::string body;
    std::string content_type = "application/json";
    unsigned retry_after_secs = 0;  // sent as Retry-After when set

    bool ok() const { return status >= 200 && status < 300; }
};

Reply json_reply(std::string body);

// The one catalogue of refusals: each status with its short reason text.
namespace refuse {
Reply unauthorized(std::string reason);              // 401
Reply replayed();                                    // 401
Reply bad_request(std::string reason);               // 400
Reply not_found();                                   // 404
Reply method_not_allowed();                          // 405
Reply body_too_large();                              // 413
Reply frame_too_large();                             // 413
Reply mailbox_full();                                // 429
Reply group_full();                                  // 429
Reply rate_limited();                                // 429
Reply address_limited();                             // 429
Reply too_many_mailboxes();                          // 429
Reply too_many_groups();                             // 429
Reply presence_full();                               // 429
Reply network_share();                               // 429
Reply store_unavailable(unsigned retry_after_secs);  // 503
Reply storage_full(unsigned retry_after_secs);       // 503
Reply busy(unsigned retry_after_secs);               // 503
Reply internal_error();                              // 500
}  // namespace refuse

}  // namespace zilt::relay_server

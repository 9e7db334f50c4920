#pragma once
#include <chrono>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace zilt::relay {

struct HttpReply {
    long status = 0;
    std::string body;  // raw bytes as received
};

// One POST; `limit` covers connection, request and response. An answer body
// longer than `max_answer` bytes ends the transfer. The error says why the
// exchange did not complete. Only http and https URLs are used; redirects are
// not followed.
TextResult<HttpReply> http_post(const std::string& url, const std::vector<std::string>& headers,
                                const std::string& body, std::chrono::milliseconds limit,
                                std::size_t max_answer);

// True when the URL parses as plain http to a host other than a loopback
// address or "localhost": anyone on the path could read and change the answers.
bool plain_http_off_loopback(const std::string& url);

// Ends every exchange in progress and refuses new ones, so a program that is
// shutting down need not wait out a held receive. For the end of the process.
void abort_transfers();

}  // namespace zilt::relay

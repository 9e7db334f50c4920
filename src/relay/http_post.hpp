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

// One POST on a new libcurl handle; `limit` covers connection, request and
// response. The error is libcurl's description of why the exchange did not
// complete. Only http and https URLs are followed; redirects are not.
TextResult<HttpReply> http_post(const std::string& url, const std::vector<std::string>& headers,
                                const std::string& body, std::chrono::milliseconds limit);

// Ends every exchange in progress and refuses new ones, so a program that is
// shutting down need not wait out a held receive. For the end of the process.
void abort_transfers();

}  // namespace zilt::relay

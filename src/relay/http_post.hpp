#pragma once
#include <chrono>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "http/exchange.hpp"

namespace zilt::relay {

using HttpReply = http::Reply;

// One POST; `limit` covers connection, request and response. An answer body
// longer than `max_answer` bytes ends the transfer. The error says why the
// exchange did not complete. Only http and https URLs are used; redirects are
// not followed.
TextResult<HttpReply> http_post(const std::string& url, const std::vector<std::string>& headers,
                                const std::string& body, std::chrono::milliseconds limit,
                                std::size_t max_answer);

}  // namespace zilt::relay

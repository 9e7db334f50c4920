#pragma once
#include <chrono>
#include <cstddef>
#include <string>

#include "base/result.hpp"
#include "http/exchange.hpp"

namespace zilt::release {

using HttpGetReply = http::Reply;

// One GET, finished by `deadline`. Only http and https
// URLs are fetched, redirects only to http or https (at most 5); a body longer
// than `max_bytes` is an error. The error is why no answer arrived.
TextResult<HttpGetReply> http_get(const std::string& url,
                                  std::chrono::steady_clock::time_point deadline,
                                  std::size_t max_bytes);

}  // namespace zilt::release

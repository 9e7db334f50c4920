#pragma once
#include <chrono>
#include <cstddef>
#include <string>

#include "base/result.hpp"
#include "http/exchange.hpp"

namespace zilt::release {

using HttpGetReply = http::Reply;

// One GET, finished by `deadline`. Only http and https URLs are fetched;
// redirects (at most 5) only to https, or to `feed_host` (the update feed's
// own host) over http too, so that no redirect hands the download to a host
// anyone on the path can play. A body longer than `max_bytes` is an error. The
// error is why no answer arrived.
TextResult<HttpGetReply> http_get(const std::string& url,
                                  std::chrono::steady_clock::time_point deadline,
                                  std::size_t max_bytes, const std::string& feed_host);

}  // namespace zilt::release

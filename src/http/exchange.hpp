#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace zilt::http {

struct Request {
    std::string method = "GET";                      // GET or POST
    std::string url;                                 // http or https only
    std::vector<std::string> headers;                // "Name: value"
    std::string body;                                // sent with POST
    std::chrono::steady_clock::time_point deadline;  // connection, request and answer
    std::size_t max_answer = 0;                      // a longer answer body ends the exchange
    int max_redirects = 0;  // followed only to http or https; 0: the 3xx is the answer
    // When set, a redirect is followed only where it says yes; it gets the
    // target's scheme and host in lower case.
    std::function<bool(const std::string& scheme, const std::string& host)> redirect_allowed;
};

struct Reply {
    long status = 0;
    std::string body;  // raw bytes as received
};

// One exchange on a new libsoup session, made on the calling thread. libsoup is
// what WebKit already loads, so the program carries no second HTTP stack. The
// error says why no answer arrived.
TextResult<Reply> exchange(const Request& request);

// True when the URL parses as plain http to a host other than a loopback
// address or "localhost": anyone on the path could read and change the answers.
bool plain_http_off_loopback(const std::string& url);

// The URL's host in lower case; empty when it does not parse as http(s).
std::string url_host(const std::string& url);

// Ends every exchange in progress and refuses new ones, so a program that is
// shutting down need not wait out a held receive. For the end of the process.
void abort_all();

}  // namespace zilt::http

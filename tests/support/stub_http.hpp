#pragma once
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zilt::test {

// A loopback HTTP server for fault injection: answers by method and target
// (404 for any other request) or from a script in order (status, body bytes,
// delay before answering), and records every request it read.
class StubHttp {
  public:
    struct Answer {
        int status = 200;
        std::string body;
        std::chrono::milliseconds delay{0};
        std::string location = "";  // sent as the Location header when set
        std::string content_type = "application/json";
    };
    struct Request {
        std::string method;
        std::string target;
        std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
        std::string body;
        std::chrono::steady_clock::time_point at;
        std::string header(const std::string& name) const;  // "" when absent
    };

    StubHttp();
    ~StubHttp();
    StubHttp(const StubHttp&) = delete;
    StubHttp& operator=(const StubHttp&) = delete;

    std::string url() const;  // http://127.0.0.1:PORT, no trailing slash
    // Queued answers are used in order; afterwards every request gets `fallback`.
    void script(std::vector<Answer> answers);
    void fallback(Answer answer);
    // From the first route on, `method` and `target` (path and query) get
    // `answer`, replacing the route's earlier answer, and every request no
    // route names gets 404; the script is not used.
    void route(const std::string& method, const std::string& target, Answer answer);
    std::vector<Request> requests() const;

  private:
    friend class StubSession;
    Answer answer_for(const Request& request);
    void record(Request r);

    struct Io;
    std::unique_ptr<Io> io_;
    mutable std::mutex mutex_;
    std::deque<Answer> queued_;
    std::map<std::pair<std::string, std::string>, Answer> routes_;
    Answer fallback_;
    std::vector<Request> requests_;
    unsigned short port_ = 0;
    std::thread thread_;
};

}  // namespace zilt::test

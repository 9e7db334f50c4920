#include "support/stub_http.hpp"

#include <strings.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace zilt::test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

struct StubHttp::Io {
    net::io_context ioc;
    tcp::acceptor acceptor{ioc};
};

// One connection: read a request, wait the scripted delay, answer, repeat.
class StubSession : public std::enable_shared_from_this<StubSession> {
  public:
    StubSession(StubHttp& owner, tcp::socket socket)
        : owner_(owner), socket_(std::move(socket)), timer_(socket_.get_executor()) {}

    void read() {
        request_ = {};
        http::async_read(socket_, buffer_, request_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             if (ec) return;
                             self->on_read();
                         });
    }

  private:
    void on_read() {
        StubHttp::Request r;
        r.method = std::string(request_.method_string());
        r.target = std::string(request_.target());
        for (const auto& field : request_)
            r.headers.emplace_back(field.name_string(), field.value());
        r.body = request_.body();
        r.at = std::chrono::steady_clock::now();
        answer_ = owner_.answer_for(r);
        owner_.record(std::move(r));
        timer_.expires_after(answer_.delay);
        timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (!ec) self->write();
        });
    }

    void write() {
        response_ = {};
        response_.version(11);
        response_.result(static_cast<unsigned>(answer_.status));
        response_.set(http::field::content_type, answer_.content_type);
        if (!answer_.location.empty()) response_.set(http::field::location, answer_.location);
        response_.keep_alive(request_.keep_alive());
        response_.body() = answer_.body;
        response_.prepare_payload();
        http::async_write(socket_, response_,
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec || !self->response_.keep_alive()) return;
                              self->read();
                          });
    }

    StubHttp& owner_;
    tcp::socket socket_;
    net::steady_timer timer_;
    beast::flat_buffer buffer_;
    http::request<http::string_body> request_;
    http::response<http::string_body> response_;
    StubHttp::Answer answer_;
};

namespace {

void accept_loop(StubHttp& owner, tcp::acceptor& acceptor) {
    acceptor.async_accept([&owner, &acceptor](beast::error_code ec, tcp::socket socket) {
        if (ec) return;
        std::make_shared<StubSession>(owner, std::move(socket))->read();
        accept_loop(owner, acceptor);
    });
}

}  // namespace

std::string StubHttp::Request::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    return "";
}

StubHttp::StubHttp() : io_(std::make_unique<Io>()) {
    const tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
    io_->acceptor.open(endpoint.protocol());
    io_->acceptor.bind(endpoint);
    io_->acceptor.listen();
    port_ = io_->acceptor.local_endpoint().port();
    accept_loop(*this, io_->acceptor);
    thread_ = std::thread([this] { io_->ioc.run(); });
}

StubHttp::~StubHttp() {
    io_->ioc.stop();
    thread_.join();
}

std::string StubHttp::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void StubHttp::script(std::vector<Answer> answers) {
    std::lock_guard lock(mutex_);
    queued_.assign(answers.begin(), answers.end());
}

void StubHttp::fallback(Answer answer) {
    std::lock_guard lock(mutex_);
    fallback_ = std::move(answer);
}

std::vector<StubHttp::Request> StubHttp::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void StubHttp::route(const std::string& method, const std::string& target, Answer answer) {
    std::lock_guard lock(mutex_);
    routes_[{method, target}] = std::move(answer);
}

StubHttp::Answer StubHttp::answer_for(const Request& request) {
    std::lock_guard lock(mutex_);
    if (!routes_.empty()) {
        const auto it = routes_.find({request.method, request.target});
        return it != routes_.end() ? it->second : Answer{404, "no such path"};
    }
    if (queued_.empty()) return fallback_;
    Answer a = std::move(queued_.front());
    queued_.pop_front();
    return a;
}

void StubHttp::record(Request r) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(r));
}

}  // namespace zilt::test

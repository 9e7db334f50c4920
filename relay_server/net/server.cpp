#include "net/server.hpp"

#include <sodium.h>
#include <sys/resource.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <stdexcept>

#include "net/listener.hpp"
#include "net/server_state.hpp"

namespace zilt::relay_server {

namespace net = boost::asio;

std::string relay_url(bool tls, const std::string& host, unsigned short port) {
    const bool v6 = host.find(':') != std::string::npos;
    return std::string(tls ? "https://" : "http://") + (v6 ? "[" + host + "]" : host) + ":" +
           std::to_string(port);
}

namespace {

// Past the descriptor limit accepts fail; closing surplus connections at once is cheaper than
// pausing, so the cap leaves room for the listener, the log and a few files.
std::size_t connection_cap(std::size_t wanted) {
    constexpr rlim_t kReserved = 32;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
    const rlim_t usable =
        limit.rlim_cur > 2 * kReserved ? limit.rlim_cur - kReserved : limit.rlim_cur / 2;
    return std::min<std::size_t>(wanted, std::max<rlim_t>(1, usable));
}

unsigned worker_threads(const RelayOptions& options) {
    return options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
}

// Weight about a tenth of an event-loop thread's.
constexpr int kBackgroundNice = 10;

}  // namespace

RelayServer::RelayServer(const RelayOptions& options, std::shared_ptr<RelayStore> store,
                         std::shared_ptr<const Clock> clock, LogSink log)
    : RelayServer(options, memory_parts(options, std::move(store)), std::move(clock),
                  std::move(log)) {}

RelayServer::RelayServer(const RelayOptions& options, ServiceParts parts,
                         std::shared_ptr<const Clock> clock, LogSink log)
    : options_(options),
      log_(std::make_unique<ThrottledLog>(std::move(log))),
      sweep_timer_(ioc_),
      stop_timer_(ioc_) {
    if (sodium_init() < 0) throw std::runtime_error("libsodium failed to initialise");
    boost::system::error_code ec;
    const auto address = net::ip::make_address(options.listen, ec);
    if (ec) throw std::runtime_error("--listen: \"" + options.listen + "\" is not an IP address");

    if (options.tls()) {
        tls_.emplace(net::ssl::context::tls_server);
        tls_->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                          net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 |
                          net::ssl::context::no_tlsv1_1);
        tls_->use_certificate_chain_file(options.tls_cert, ec);
        if (ec) throw std::runtime_error("--tls-cert " + options.tls_cert + ": " + ec.message());
        tls_->use_private_key_file(options.tls_key, net::ssl::context::pem, ec);
        if (ec) throw std::runtime_error("--tls-key " + options.tls_key + ": " + ec.message());
    }

    background_.emplace(worker_threads(options), kBackgroundNice, log_->as_sink());
    state_ = std::make_shared<ServerState>(options, connection_cap(options.max_connections),
                                           std::move(parts), std::move(clock), log_->as_sink(),
                                           background_->executor());
    try {
        listener_ = std::make_shared<Listener>(ioc_, net::ip::tcp::endpoint(address, options.port),
                                               tls_ ? &*tls_ : nullptr, state_);
    } catch (const boost::system::system_error& e) {
        throw std::runtime_error("cannot listen on " +
                                 relay_url(options.tls(), options.listen, options.port) + ": " +
                                 e.code().message());
    }
    port_ = listener_->local_endpoint().port();
}

RelayServer::~RelayServer() {
    if (!threads_.empty()) {
        stop();
        wait();
    }
}

std::string RelayServer::url() const { return relay_url(options_.tls(), options_.listen, port_); }

void RelayServer::start() {
    listener_->run();
    schedule_sweep();
    for (unsigned i = 0, count = worker_threads(options_); i < count; ++i)
        threads_.emplace_back([this] { run_logging_faults(ioc_, log_->as_sink()); });
}

void RelayServer::stop_on_signals() {
    signals_.emplace(ioc_, SIGINT, SIGTERM);
    signals_->async_wait([this](boost::system::error_code ec, int) {
        if (!ec) stop();
    });
}

void RelayServer::schedule_sweep() {
    sweep_timer_.expires_after(defaults::kSweepInterval);
    sweep_timer_.async_wait([this](boost::system::error_code ec) {
        if (ec) return;
        try {
            state_->service.sweep();
        } catch (const std::exception& e) {
            // The next sweep tries again; stopping here would let expired data pile up for good.
            log_->write(std::string("[zilt-relay] sweep failed: ") + e.what());
        }
        schedule_sweep();
    });
}

void RelayServer::stop() {
    net::post(ioc_, [this] {
        if (stopping_.exchange(true)) return;
        listener_->stop();
        sweep_timer_.cancel();
        if (signals_) signals_->cancel();
        state_->service.begin_shutdown();
        finish_when_idle(std::chrono::steady_clock::now() + defaults::kShutdownGrace);
    });
}

void RelayServer::finish_when_idle(std::chrono::steady_clock::time_point deadline) {
    if (state_->in_flight.load() <= 0 || std::chrono::steady_clock::now() >= deadline) {
        ioc_.stop();
        return;
    }
    stop_timer_.expires_after(std::chrono::milliseconds(20));
    stop_timer_.async_wait(
        [this, deadline](boost::system::error_code) { finish_when_idle(deadline); });
}

void RelayServer::wait() {
    for (auto& t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
    background_->stop();
}

}  // namespace zilt::relay_server

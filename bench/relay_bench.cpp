// Relay throughput and long-poll latency on loopback. Results go to bench/BENCHMARKS.md.
//
//   relay_bench [--seconds S] [--clients 1,4,16,64] [--samples N]
//
// 1. Signed send+recv pairs per second from N concurrent clients, each on its own mailbox,
//    each request on a new connection (as the desktop makes them) and, for comparison, on one
//    kept-alive connection per client; p50/p99 of one pair.
// 2. Time from a send to the answer of a receive already held open, against a receiver that
//    polls every 900 ms on a relay that does not hold; both relays run side by side.
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "net/server.hpp"
#include "signed_post.hpp"
#include "store/memory_store.hpp"

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Steady = std::chrono::steady_clock;
using nlohmann::json;
using namespace zilt::relay_server;
using bench::percentile;

namespace {

// Benchmarks relays that run inside this same process, so client and server threads share the
// machine's cores. Relay wraps a store and a server on a port chosen at start, and BenchClient
// signs and posts blocking requests to it. throughput gives each client a thread, lets them loop
// until a flag is set, and merges their latencies after the joins. Delivery samples run a receiver
// thread against a sender on the calling thread; the held and polled variants differ in the
// receiver's pause and in what they wait for before sending. main runs the throughput rows first,
// then alternates held and polled samples, carrying one cursor per relay from sample to sample.
double ms_since(Steady::time_point t) {
    return std::chrono::duration<double, std::milli>(Steady::now() - t).count();
}

// A device that signs its requests like the desktop does.
class BenchClient {
  public:
    BenchClient(unsigned short port, bool keep_alive)
        : port_(port), keep_alive_(keep_alive), stream_(ioc_) {
        crypto_sign_keypair(pk_, sk_);
        pubkey_ = zilt::base64::encode(pk_);
    }

    json post(const std::string& path, const json& body) {
        const std::string text = body.dump();
        const std::string ts = std::to_string(std::time(nullptr));
        const std::string canonical = zilt::relay_wire::canonical_string(path, ts, text);
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(canonical.data()),
                             canonical.size(), sk_);

        http::request<http::string_body> req{http::verb::post, path, 11};
        req.set(http::field::host, "127.0.0.1");
        req.set(http::field::content_type, "application/json");
        req.set("X-Device-Pubkey", pubkey_);
        req.set("X-Timestamp", ts);
        req.set("X-Signature", zilt::base64::encode(sig));
        req.keep_alive(keep_alive_);
        req.body() = text;
        req.prepare_payload();

        if (!connected_) {
            stream_.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_));
            stream_.socket().set_option(tcp::no_delay(true));
            connected_ = true;
        }
        http::write(stream_, req);
        http::response<http::string_body> res;
        http::read(stream_, buffer_, res);
        if (!keep_alive_ || !res.keep_alive()) {
            beast::error_code ec;
            stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
            stream_.close();
            connected_ = false;
        }
        if (res.result_int() != 200)
            throw std::runtime_error(path + " -> " + std::to_string(res.result_int()) + " " +
                                     res.body());
        return json::parse(res.body());
    }

  private:
    unsigned short port_;
    bool keep_alive_;
    // Must be declared before stream_, which is constructed from it; members are initialised in
    // declaration order.
    net::io_context ioc_;
    beast::tcp_stream stream_;
    // Kept across requests because a read may take in bytes beyond the current response.
    beast::flat_buffer buffer_;
    bool connected_ = false;
    unsigned char pk_[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk_[crypto_sign_SECRETKEYBYTES];
    std::string pubkey_;
};

struct Relay {
    std::shared_ptr<MemoryStore> store;
    std::unique_ptr<RelayServer> server;

    // With hold_ms 0 the relay answers an empty receive at once instead of keeping it open.
    explicit Relay(std::uint32_t hold_ms) {
        RelayOptions options;
        // Port 0 lets the system pick a free port, so several relays can run together; clients ask
        // server->port() for the real one.
        options.port = 0;
        options.hold_ms = hold_ms;
        options.rate_per_sec = 1e9;  // the bench is one device per client at full speed
        options.rate_burst = 1e9;
        options.address_rate_per_sec = 1e9;  // and every client connects from 127.0.0.1
        options.address_burst = 1e9;
        options.network_share_divisor = 1;
        options.max_frames_per_mailbox = 1'000'000;
        // The limits are derived from options, so the fields above have to be set first.
        store = std::make_shared<MemoryStore>(store_limits(options));
        server = std::make_unique<RelayServer>(options, store, std::make_shared<SystemClock>(),
                                               [](std::string_view) {});
        server->start();
    }
    // Stops the server and waits for it before the members are destroyed, so its work ends while
    // the store still exists.
    ~Relay() {
        server->stop();
        server->wait();
    }
};

std::string mailbox_name(const std::string& tag, int i) {
    std::ostringstream s;
    s << tag << "-" << i;
    std::string out = s.str();
    out.resize(64, '0');
    return out;
}

void throughput(Relay& relay, int clients, double seconds, bool keep_alive) {
    std::atomic<bool> stop{false};
    // One vector per client: a thread appends to its own without a lock, and they are merged after
    // the joins.
    std::vector<std::vector<double>> latencies(clients);
    std::vector<std::thread> threads;
    std::atomic<int> errors{0};
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            // Built inside the thread, so key, stream and buffer are not shared between clients.
            BenchClient client(relay.server->port(), keep_alive);
            const std::string mailbox =
                mailbox_name(std::string(keep_alive ? "ka" : "nc") + std::to_string(clients), c);
            std::uint64_t cursor = 0;
            const std::string frame(200, 'f');  // about the size of an encrypted request envelope
            // The flag is checked between pairs, so a pair already under way runs to its end.
            while (!stop) {
                auto t = Steady::now();
                try {
                    client.post("/relay/send", json{{"frame", frame}, {"mailboxId", mailbox}});
                    json got =
                        client.post("/relay/recv", json{{"after", cursor}, {"mailboxId", mailbox}});
                    cursor = got["cursor"].get<std::uint64_t>();
                } catch (const std::exception& e) {
                    // The old value of errors is 0 for one thread only, so just the first failure
                    // is printed; later ones are counted. A failed pair adds no latency.
                    if (errors++ == 0) std::cerr << "error: " << e.what() << "\n";
                    continue;
                }
                latencies[c].push_back(ms_since(t));
            }
        });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    // The joins must come before the merge, which reads the vectors unlocked.
    for (auto& t : threads) t.join();
    std::vector<double> all;
    for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    std::printf("| %-10s | %7d | %11.0f | %8.2f | %8.2f | %6d |\n",
                keep_alive ? "keep-alive" : "new conn", clients, all.size() / seconds,
                percentile(all, 0.5), percentile(all, 0.99), errors.load());
}

// One sample: a receiver keeps receiving on the mailbox (pausing `pause_on_empty` after an
// empty answer, as the desktop does without held receives); the sender sends once
// `before_send` returns; the result is the time from the send to the receiver having the frame.
double delivery_sample(Relay& relay, const std::string& mailbox, std::uint64_t& cursor,
                       std::chrono::milliseconds pause_on_empty,
                       const std::function<void()>& before_send) {
    // Both use a new connection per request, and the sender connects after the clock has started,
    // so the result includes that connect.
    BenchClient receiver(relay.server->port(), false), sender(relay.server->port(), false);
    std::atomic<bool> got{false};
    // Not atomic: the receiver thread writes it and the caller reads it after t.join().
    Steady::time_point arrived;
    std::thread t([&] {
        while (!got) {
            json r = receiver.post("/relay/recv", json{{"after", cursor}, {"mailboxId", mailbox}});
            if (!r["frames"].empty()) {
                arrived = Steady::now();
                // Written back to the caller so that the next sample on this mailbox starts after
                // this frame instead of finding it again.
                cursor = r["cursor"];
                got = true;
            } else if (pause_on_empty.count() > 0) {
                std::this_thread::sleep_for(pause_on_empty);
            }
        }
    });
    before_send();
    auto sent = Steady::now();
    sender.post("/relay/send", json{{"frame", "pong"}, {"mailboxId", mailbox}});
    t.join();
    return std::chrono::duration<double, std::milli>(arrived - sent).count();
}

// The send lands while a receive is held open.
double held_sample(Relay& relay, const std::string& mailbox, std::uint64_t& cursor) {
    // A watcher in the store shows that the receive is waiting there. The 200 µs checks delay the
    // send but not the result, since the clock starts after this returns.
    return delivery_sample(relay, mailbox, cursor, std::chrono::milliseconds(0), [&] {
        while (relay.store->watch_count(mailbox) == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    });
}

// The send lands at a moment unrelated to the receiver's 900 ms polling rhythm.
double polled_sample(Relay& relay, const std::string& mailbox, std::uint64_t& cursor,
                     std::mt19937& rng) {
    // The delay covers one full polling period. With a delay of 300 ms, the first receive comes
    // back empty near 0 ms, the next runs near 900 ms, and the sample is about 600 ms.
    return delivery_sample(relay, mailbox, cursor, std::chrono::milliseconds(900), [&] {
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 900'000)(rng)));
    });
}

// "1,4,16" gives {1, 4, 16}. An item that is not a number makes stoi throw.
std::vector<int> parse_list(const std::string& text) {
    std::vector<int> out;
    std::stringstream s(text);
    for (std::string item; std::getline(s, item, ',');) out.push_back(std::stoi(item));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 5;
    std::vector<int> clients{1, 4, 16, 64};
    int samples = 30;
    // Options come in name and value pairs. The bound keeps argv[i + 1] valid, so a last name
    // without a value is ignored, as are unknown names.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--seconds")
            seconds = std::stod(argv[i + 1]);
        else if (a == "--clients")
            clients = parse_list(argv[i + 1]);
        else if (a == "--samples")
            samples = std::stoi(argv[i + 1]);
    }
    if (sodium_init() < 0) return 1;

    std::printf(
        "Throughput: signed send+recv pairs, %.0f s per row, relay with %u worker threads\n\n",
        seconds, std::max(1u, std::thread::hardware_concurrency()));
    std::printf("| connection | clients | pairs/s     | p50 ms   | p99 ms   | errors |\n");
    std::printf("|------------|---------|-------------|----------|----------|--------|\n");
    {
        // The block stops this relay before the latency part starts, so it takes no CPU time
        // there.
        Relay relay(0);
        for (bool keep_alive : {false, true})
            for (int n : clients) throughput(relay, n, seconds, keep_alive);
    }

    std::printf(
        "\nSend to answer: held receive (hold %u ms) vs. polling every 900 ms, %d samples each\n\n",
        defaults::kHoldMs, samples);
    Relay held(defaults::kHoldMs), polled(0);
    // A fixed seed repeats the same sequence of send delays from run to run.
    std::mt19937 rng(42);
    std::vector<double> held_ms, polled_ms;
    // Separate cursors, since each belongs to a mailbox on its own relay.
    std::uint64_t held_cursor = 0, polled_cursor = 0;
    // Alternating the two kinds spreads changes in machine load over both.
    for (int i = 0; i < samples; ++i) {
        held_ms.push_back(held_sample(held, std::string(64, 'h'), held_cursor));
        polled_ms.push_back(polled_sample(polled, std::string(64, 'p'), polled_cursor, rng));
    }
    const double h50 = percentile(held_ms, 0.5), p50 = percentile(polled_ms, 0.5);
    std::printf("| receiver             | median ms | p90 ms  | max ms  |\n");
    std::printf("|----------------------|-----------|---------|---------|\n");
    // With 30 samples, percentile takes index 0.9 * 29 + 0.5 = 26.6, cut to 26, for p90, and index
    // 29, the largest, for 1.0.
    std::printf("| held receive         | %9.2f | %7.2f | %7.2f |\n", h50, percentile(held_ms, 0.9),
                percentile(held_ms, 1.0));
    std::printf("| polling every 900 ms | %9.2f | %7.2f | %7.2f |\n", p50,
                percentile(polled_ms, 0.9), percentile(polled_ms, 1.0));
    std::printf("\nmedian ratio polling / held: %.0fx\n", p50 / h50);
    return 0;
}

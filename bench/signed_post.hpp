// A device key, one signed relay request on a new connection as the desktop makes them, and the
// device loop and percentile the relay benchmarks share.
#pragma once
#include <sodium.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "relay_wire/wire.hpp"

namespace bench {

// The value at fraction p of the samples (0 when there are none).
inline double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

struct Key {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    std::string pubkey;
    Key() {
        crypto_sign_keypair(pk, sk);
        pubkey = zilt::base64::encode(pk);
    }
    std::string sign(const std::string& text) const {
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(text.data()),
                             text.size(), sk);
        return zilt::base64::encode(sig);
    }
};

// One request to 127.0.0.1:port from the loopback address `source` (empty: the kernel's choice,
// which lets the kernel reuse local ports; a port bound before connecting cannot be, and long runs
// from one address then run out of them); answers the status (0 on a transport failure). Bodies
// must differ between requests of one key within a second: the relay refuses a repeated signature.
inline unsigned post(unsigned short port, const std::string& source, const Key& key,
                     const std::string& path, const std::string& body,
                     std::string* answer = nullptr) {
    namespace beast = boost::beast;
    namespace http = beast::http;
    namespace net = boost::asio;
    using tcp = net::ip::tcp;
    try {
        net::io_context ioc;
        beast::tcp_stream stream(ioc);
        stream.socket().open(tcp::v4());
        if (!source.empty()) stream.socket().bind(tcp::endpoint(net::ip::make_address(source), 0));
        stream.expires_after(std::chrono::seconds(30));
        stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
        const std::string ts = std::to_string(std::time(nullptr));
        http::request<http::string_body> req(http::verb::post, path, 11);
        req.set(http::field::host, "relay");
        req.set(http::field::content_type, "application/json");
        req.set("X-Device-Pubkey", key.pubkey);
        req.set("X-Timestamp", ts);
        req.set("X-Signature", key.sign(zilt::relay_wire::canonical_string(path, ts, body)));
        req.body() = body;
        req.prepare_payload();
        http::write(stream, req);
        beast::flat_buffer buffer;
        http::response<http::string_body> res;
        http::read(stream, buffer, res);
        if (answer) *answer = std::move(res.body());
        return res.result_int();
    } catch (const std::exception&) {
        return 0;
    }
}

// A device exchanging frames with itself on its own mailbox.
struct MailboxDevice {
    Key key;
    std::string source;  // the loopback address it connects from (empty: the kernel's choice)
    std::string mailbox;
    std::uint64_t cursor = 0, sent = 0;

    // A signed send of a new frame (the relay refuses a repeated signature), then a receive after
    // the cursor; on success appends both requests' times in ms to `latencies_ms`.
    bool send_and_receive(unsigned short port, std::vector<double>& latencies_ms) {
        using nlohmann::json;
        using Clock = std::chrono::steady_clock;
        const auto t0 = Clock::now();
        const unsigned s =
            post(port, source, key, "/relay/send",
                 json{{"frame", "frame" + std::to_string(sent++)}, {"mailboxId", mailbox}}.dump());
        const auto t1 = Clock::now();
        std::string answer;
        const unsigned r = post(port, source, key, "/relay/recv",
                                json{{"after", cursor}, {"mailboxId", mailbox}}.dump(), &answer);
        const auto t2 = Clock::now();
        if (s != 200 || r != 200) return false;
        cursor = json::parse(answer)["cursor"].get<std::uint64_t>();
        latencies_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        latencies_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
        return true;
    }
};

}  // namespace bench

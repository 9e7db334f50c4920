// The relay's request handling from the header on: admission, verification, replay memory,
// JSON reading and the store. Input: one byte choosing the route and how the signed headers are
// spoilt, then the body. A fixed test key signs, so valid signatures are reachable and the
// handlers behind them get fuzzed too.
#include <sodium.h>

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <string>

#include "base/base64.hpp"
#include "service/service.hpp"
#include "store/memory_store.hpp"

using namespace zilt::relay_server;

namespace {

class FixedClock final : public Clock {
  public:
    Millis now_ms() const override { return 1'700'000'000'000; }
};

struct Harness {
    Harness() {
        if (sodium_init() < 0) abort();
        unsigned char seed[crypto_sign_SEEDBYTES] = {7};
        crypto_sign_seed_keypair(pk, sk, seed);
        pubkey = zilt::base64::encode(pk);
        options.hold_ms = 0;
        options.max_body_bytes = 64 * 1024;
        options.address_burst = 1e9;
        options.rate_burst = 1e9;
        options.max_stored_bytes = 8 * 1024 * 1024;
        store = std::make_shared<MemoryStore>(store_limits(options));
        service =
            std::make_unique<RelayService>(options, memory_parts(options, store),
                                           std::make_shared<FixedClock>(), [](std::string_view) {});
    }

    std::string sign(const std::string& text) const {
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(text.data()),
                             text.size(), sk);
        return zilt::base64::encode(sig);
    }

    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    std::string pubkey;
    RelayOptions options;
    std::shared_ptr<MemoryStore> store;
    std::unique_ptr<RelayService> service;
    boost::asio::io_context ioc;
};

const char* const kPaths[] = {"/relay/send", "/relay/recv", "/relay/close", "/clip/presence",
                              "/clip/put",   "/clip/list",  "/nowhere",     "/relay/send?x"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Harness h;
    if (size < 1) return 0;
    const std::uint8_t control = data[0];
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string path = kPaths[control & 7];
    // Timestamps move so replays and fresh requests both occur.
    const std::string ts = std::to_string(1'700'000'000 - ((control >> 3) & 3));

    RequestHead head;
    head.method = (control & 0x80) ? "GET" : "POST";
    head.target = path;
    head.headers =
        SignedHeaders{h.pubkey, ts, h.sign(zilt::relay_wire::canonical_string(path, ts, body))};
    if (control & 0x20) head.headers.signature = body.substr(0, 88);
    if (control & 0x40) head.headers.pubkey = body.substr(0, 44);
    head.content_length = body.size();
    head.address = "192.0.2.1";
    head.remote = "192.0.2.1";

    RelayService::Admission admission = h.service->admit(head);
    if (admission.refusal) return 0;
    bool answered = false;
    h.service->handle(IncomingRequest{head, body}, h.ioc.get_executor(), [&](Reply reply) {
        answered = true;
        if (reply.status < 100 || reply.status > 599) abort();
    });
    h.ioc.poll();
    h.ioc.restart();
    if (!answered) abort();
    // Expiry runs often enough to be fuzzed alongside.
    if ((control & 0x18) == 0x18) h.store->sweep(1'700'000'000'000 + 3'600'000);
    return 0;
}

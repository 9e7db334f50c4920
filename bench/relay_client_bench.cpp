// Client cost per relay call: the full signed call (settings read, device-key
// read, signing, new libcurl handle and connection) against the bare HTTP
// POST of the same pre-signed request, interleaved so load hits all alike.
//   relay_client_bench RELAY_URL [ROUNDS] [CALLS]
// The relay should run with its rate limit lifted, e.g.
//   zilt-relay --port 0 --rate 1000000 --burst 1000000
// Run inside scripts/with-session.sh to include the real Secret Service.
#include <curl/curl.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "lib/identity.hpp"
#include "lib/settings.hpp"
#include "platform/headless/memory_secret_store.hpp"
#include "platform/secrets/libsecret/secret_store_libsecret.hpp"
#include "relay/relay_client.hpp"
#include "relay/relay_request.hpp"
#include "relay_wire/wire.hpp"

using namespace zilt;
using Clock = std::chrono::steady_clock;

namespace {

// Times several ways of making the same relay call and prints each as a ratio to the cheapest HTTP
// path. main first stores settings and a device key in each keychain, then signs one request for
// the baselines, then wraps every variant in a Case whose callable reports success. The callables
// capture main's locals by reference, so they are run before anything is released. After an
// untimed warm-up each round runs a batch of every case in turn, and the reported figure is the
// median of the round medians. One failed timed call ends the run with an error.
size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

// One POST on `h` with fixed headers; the status, or -1 on a transport failure.
long post(CURL* h, const std::string& url, curl_slist* headers, const std::string& body) {
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying, so body must live until the transfer ends. The
    // explicit size below spares it a search for a terminating zero.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    // Without a callback libcurl would write the answer to stdout, into the table. discard returns
    // the full byte count because a different one aborts the transfer.
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 10'000L);
    if (curl_easy_perform(h) != CURLE_OK) return -1;
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

struct Case {
    std::string name;
    // Makes one call; false means it failed.
    std::function<bool()> call;
    std::vector<double> round_medians;  // µs per call, one per round
};

// Takes a copy because it sorts. For an even count it picks the upper middle: {1, 2, 3, 9} gives
// index 2, so 3. An empty list gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: relay_client_bench RELAY_URL [ROUNDS] [CALLS]\n");
        return 2;
    }
    const std::string relay_url = argv[1];
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
    const int calls = argc > 3 ? std::atoi(argv[3]) : 100;
    if (sodium_init() < 0) return 1;
    curl_global_init(CURL_GLOBAL_DEFAULT);

    const nlohmann::json body_json = {{"groupId", std::string(64, 'b')}, {"on", true}};
    const std::string path = relay::path::kPresence;
    const std::string url = relay::base_url(relay_url) + path;

    // Keychains: in memory, and the Secret Service when a session bus exists.
    headless::MemorySecretStore memory_store;
    Keychain memory(memory_store);
    std::unique_ptr<secret_service::LibsecretStore> service_store;
    std::unique_ptr<Keychain> service;
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        service_store =
            std::make_unique<secret_service::LibsecretStore>("com.vudiririzere.desktop.bench");
        service = std::make_unique<Keychain>(*service_store);
    }
    for (Keychain* k : {&memory, service.get()}) {
        if (!k) continue;
        auto s = Settings::defaults();
        s.relay_url = relay_url;
        if (!save_settings(*k, s).ok() || !load_or_create_identity(*k).ok()) {
            std::fprintf(stderr, "cannot prepare a keychain\n");
            return 1;
        }
    }

    // A request signed once, for the baselines (the relay accepts it while its timestamp is fresh).
    const std::string body = relay::serialize_body(body_json).value();
    curl_slist* headers = nullptr;
    {
        auto key = load_or_create_identity(memory);
        const auto ts = static_cast<std::uint64_t>(std::time(nullptr));
        const auto canonical = relay_wire::canonical_string(path, std::to_string(ts), body);
        const auto sig = key.value().sign(
            {reinterpret_cast<const std::uint8_t*>(canonical.data()), canonical.size()});
        for (const std::string& h : {std::string("Content-Type: application/json"),
                                     "X-Device-Pubkey: " + key.value().public_key_b64(),
                                     "X-Timestamp: " + std::to_string(ts),
                                     "X-Signature: " + base64::encode(sig), std::string("Expect:")})
            headers = curl_slist_append(headers, h.c_str());
    }
    CURL* reused = curl_easy_init();
    relay::RelayClientConfig config;
    config.log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };

    std::vector<Case> cases;
    cases.push_back({"baseline: pre-signed POST, one reused handle (keep-alive)",
                     [&] { return post(reused, url, headers, body) == 200; },
                     {}});
    cases.push_back({"pre-signed POST, new handle per call",
                     [&] {
                         CURL* h = curl_easy_init();
                         const bool ok = post(h, url, headers, body) == 200;
                         curl_easy_cleanup(h);
                         return ok;
                     },
                     {}});
    // What the client adds before the POST: settings read, key read, signature.
    auto sign_only = [&](Keychain& k) {
        const auto s = load_settings(k);
        auto key = load_or_create_identity(k);
        const auto c = relay_wire::canonical_string(path, "1", body);
        const auto sig =
            key.value().sign({reinterpret_cast<const std::uint8_t*>(c.data()), c.size()});
        return !s.relay_url.empty() && sig[0] + 1 > 0;
    };
    cases.push_back({"sign only: settings + key read (memory) + sign, no HTTP",
                     [&] { return sign_only(memory); },
                     {}});
    cases.push_back({"signed_relay_post, keychain in memory",
                     [&] {
                         return relay::signed_relay_post(memory, config, path, body_json,
                                                         std::chrono::seconds(10))
                             .ok();
                     },
                     {}});
    if (service) {
        cases.push_back({"sign only: settings + key read (Secret Service) + sign, no HTTP",
                         [&] { return sign_only(*service); },
                         {}});
        cases.push_back({"signed_relay_post, Secret Service keychain",
                         [&] {
                             return relay::signed_relay_post(*service, config, path, body_json,
                                                             std::chrono::seconds(10))
                                 .ok();
                         },
                         {}});
    }

    for (auto& c : cases)
        for (int i = 0; i < 5; ++i) c.call();  // warm up
    for (int r = 0; r < rounds; ++r) {
        for (auto& c : cases) {
            std::vector<double> samples;
            for (int i = 0; i < calls; ++i) {
                const auto t0 = Clock::now();
                if (!c.call()) {
                    std::fprintf(stderr, "%s: call failed\n", c.name.c_str());
                    return 1;
                }
                samples.push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            }
            c.round_medians.push_back(median(samples));
        }
    }

    const double base = median(cases[0].round_medians);
    std::printf("| case | median µs/call | ratio to baseline |\n|---|---:|---:|\n");
    for (const auto& c : cases) {
        const double m = median(c.round_medians);
        std::printf("| %s | %.0f | %.2f× |\n", c.name.c_str(), m, m / base);
    }
    if (service) {
        (void)service->remove(entry::kDeviceIdentity);
        (void)service->remove(entry::kSettings);
    }
    curl_easy_cleanup(reused);
    curl_slist_free_all(headers);
    return 0;
}

#include "service/options.hpp"

#include <algorithm>
#include <charconv>
#include <functional>
#include <limits>
#include <sstream>

namespace zilt::relay_server {
namespace {

template <class T>
bool parse_number(const std::string& text, T min, T max, T& out) {
    if (text.empty()) return false;
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return false;
    if (value < min || value > max) return false;
    out = value;
    return true;
}

struct OptionSpec {
    const char* name;
    const char* value_name;
    std::string help;
    // Returns an error text, empty on success.
    std::function<std::string(const std::string&, RelayOptions&)> apply;
};

template <class T>
OptionSpec number_option(const char* name, const char* value_name, std::string help,
                         T RelayOptions::*field, T min, T max) {
    return {name, value_name, std::move(help),
            [=](const std::string& text, RelayOptions& o) -> std::string {
                if (parse_number(text, min, max, o.*field)) return {};
                std::ostringstream msg;
                msg << "--" << name << " expects a number from " << min << " to " << max
                    << ", got \"" << text << "\"";
                return msg.str();
            }};
}

OptionSpec text_option(const char* name, const char* value_name, std::string help,
                       std::string RelayOptions::*field) {
    return {name, value_name, std::move(help),
            [=](const std::string& text, RelayOptions& o) -> std::string {
                if (text.empty()) return std::string("--") + name + " expects a value";
                o.*field = text;
                return {};
            }};
}

const std::vector<OptionSpec>& option_specs() {
    using namespace defaults;
    constexpr auto kMaxSize = std::numeric_limits<std::size_t>::max() / 2;
    static const std::vector<OptionSpec> specs = {
        text_option("listen", "ADDRESS",
                    std::string("address to listen on (default ") + kListen + ")",
                    &RelayOptions::listen),
        number_option<unsigned short>(
            "port", "N", "TCP port; 0 picks a free one (default " + std::to_string(kPort) + ")",
            &RelayOptions::port, 0, 65535),
        text_option("tls-cert", "FILE",
                    "PEM certificate chain; with --tls-key serves HTTPS (default: plain HTTP)",
                    &RelayOptions::tls_cert),
        text_option("tls-key", "FILE", "PEM private key for --tls-cert (default: none)",
                    &RelayOptions::tls_key),
        number_option<std::uint32_t>(
            "hold-ms", "MS",
            "how long an empty receive waits for a frame before answering; kept well under the "
            "clients' 5 s "
            "polls and 8 s link test so they stay responsive; 0 answers at once (default " +
                std::to_string(kHoldMs) + ")",
            &RelayOptions::hold_ms, 0, 30000),
        number_option<std::uint32_t>("list-hold-ms", "MS",
                                     "how long a listing that asks to wait is held while its group "
                                     "has nothing newer; kept under the "
                                     "clients' 35 s limit for it; 0 answers at once (default " +
                                         std::to_string(kListHoldMs) + ")",
                                     &RelayOptions::list_hold_ms, 0, 30000),
        number_option<std::int64_t>(
            "skew-secs", "S",
            "accepted distance of X-Timestamp from the relay clock (default " +
                std::to_string(kSkewSecs) + ")",
            &RelayOptions::skew_secs, 0, 86400),
        number_option<std::size_t>("max-body-bytes", "N",
                                   "largest clipboard item body (/clip/put), answered 413; other "
                                   "routes have small fixed limits (default " +
                                       std::to_string(kMaxBodyBytes) +
                                       ", room for a 3 MiB image item)",
                                   &RelayOptions::max_body_bytes, 1024, kMaxSize),
        number_option<std::size_t>(
            "max-frame-bytes", "N",
            "largest frame text, answered 413 (default " + std::to_string(kMaxFrameBytes) + ")",
            &RelayOptions::max_frame_bytes, 1, kMaxSize),
        number_option<std::size_t>(
            "max-frames-per-mailbox", "N",
            "frames a mailbox holds; a send to a full mailbox is answered 429 (default " +
                std::to_string(kMaxFramesPerMailbox) + ")",
            &RelayOptions::max_frames_per_mailbox, 1, kMaxSize),
        number_option<std::size_t>(
            "max-items-per-group", "N",
            "unexpired clipboard items a group holds, answered 429 (default " +
                std::to_string(kMaxItemsPerGroup) + ")",
            &RelayOptions::max_items_per_group, 1, kMaxSize),
        number_option<double>("rate", "R",
                              "requests per second allowed per device key, answered 429 (default " +
                                  std::to_string(static_cast<int>(kRatePerSec)) + ")",
                              &RelayOptions::rate_per_sec, 0.001, 1e9),
        number_option<double>(
            "burst", "N",
            "requests a device key may make at once before --rate applies (default " +
                std::to_string(static_cast<int>(kRateBurst)) + ")",
            &RelayOptions::rate_burst, 1, 1e9),
        number_option<double>(
            "address-rate", "R",
            "requests per second allowed per source address (IPv6: per /64), checked before "
            "the signature, answered 429 (default " +
                std::to_string(static_cast<int>(kAddressRatePerSec)) + ")",
            &RelayOptions::address_rate_per_sec, 0.001, 1e9),
        number_option<double>(
            "address-burst", "N",
            "requests a source address may make at once before --address-rate applies (default " +
                std::to_string(static_cast<int>(kAddressBurst)) + ")",
            &RelayOptions::address_burst, 1, 1e9),
        number_option<double>(
            "address-body-rate", "B",
            "body bytes per second allowed per source address (IPv6: per /64) for bodies over 4 "
            "KiB, by declared size, at once up to twice the largest body; checked before the body "
            "is read, answered 429 (default " +
                std::to_string(static_cast<long long>(kAddressBodyBytesPerSec)) + ")",
            &RelayOptions::address_body_bytes_per_sec, 1, 1e15),
        number_option<std::size_t>("max-connections", "N",
                                   "open connections in all; more are closed at once (default " +
                                       std::to_string(kMaxConnections) +
                                       ", less near the descriptor limit)",
                                   &RelayOptions::max_connections, 1, kMaxSize),
        number_option<std::size_t>(
            "max-connections-per-address", "N",
            "open connections from one source address (IPv6: per /64) (default " +
                std::to_string(kMaxConnectionsPerAddress) + ")",
            &RelayOptions::max_connections_per_address, 1, kMaxSize),
        number_option<std::size_t>(
            "max-reading-bytes", "N",
            "bytes of request bodies over 4 KiB being read or checked at once, by declared "
            "size; past it such requests are answered 503 (default " +
                std::to_string(kMaxReadingBytes) + ")",
            &RelayOptions::max_reading_bytes, 1024, kMaxSize),
        number_option<std::size_t>("max-reading-bytes-per-address", "N",
                                   "the same from one source address (IPv6: per /64) (default " +
                                       std::to_string(kMaxReadingBytesPerAddress) + ")",
                                   &RelayOptions::max_reading_bytes_per_address, 1024, kMaxSize),
        number_option<std::size_t>(
            "max-stored-bytes", "N",
            "bytes of frames and items held in all; past it sends and puts are answered 503 "
            "until some expire (default " +
                std::to_string(kMaxStoredBytes) + ")",
            &RelayOptions::max_stored_bytes, 1024, kMaxSize),
        number_option<std::size_t>(
            "max-mailboxes", "N",
            "mailboxes in all, answered 503 (default " + std::to_string(kMaxMailboxes) + ")",
            &RelayOptions::max_mailboxes, 1, kMaxSize),
        number_option<std::size_t>("max-mailboxes-per-device", "N",
                                   "mailboxes one device key may create, answered 429 (default " +
                                       std::to_string(kMaxMailboxesPerDevice) + ")",
                                   &RelayOptions::max_mailboxes_per_device, 1, kMaxSize),
        number_option<std::size_t>(
            "max-groups", "N",
            "clipboard groups in all, answered 503 (default " + std::to_string(kMaxGroups) + ")",
            &RelayOptions::max_groups, 1, kMaxSize),
        number_option<std::size_t>(
            "max-groups-per-device", "N",
            "clipboard groups one device key may create, answered 429 (default " +
                std::to_string(kMaxGroupsPerDevice) + ")",
            &RelayOptions::max_groups_per_device, 1, kMaxSize),
        number_option<std::size_t>("max-presence-per-group", "N",
                                   "devices marked present in one group, answered 429 (default " +
                                       std::to_string(kMaxPresencePerGroup) + ")",
                                   &RelayOptions::max_presence_per_group, 1, kMaxSize),
        number_option<std::size_t>(
            "max-presence-per-device", "N",
            "groups one device key may be marked present in, answered 429 (default " +
                std::to_string(kMaxPresencePerDevice) + ")",
            &RelayOptions::max_presence_per_device, 1, kMaxSize),
        number_option<std::size_t>(
            "max-remembered-signatures", "N",
            "accepted signatures kept to refuse replays; when full new requests are answered "
            "503 (default " +
                std::to_string(kMaxRememberedSignatures) + ")",
            &RelayOptions::max_remembered_signatures, 1, kMaxSize),
        number_option<std::size_t>(
            "network-share-divisor", "N",
            "an address or IPv6 /64 may hold 1/N of each of the counts above (mailboxes, "
            "groups, stored bytes, remembered signatures), a /24 or /56 2/N, a /48 4/N, "
            "answered 429; 1 turns these shares off (default " +
                std::to_string(kNetworkShareDivisor) + ")",
            &RelayOptions::network_share_divisor, 1, kMaxSize),
        number_option<std::int64_t>(
            "item-ttl-secs", "S",
            "lifetime of a clipboard item (default " + std::to_string(kItemTtlSecs) + ")",
            &RelayOptions::item_ttl_secs, 1, 86400 * 365),
        number_option<std::int64_t>(
            "presence-ttl-secs", "S",
            "lifetime of a presence mark; devices renew every 20 s (default " +
                std::to_string(kPresenceTtlSecs) + ")",
            &RelayOptions::presence_ttl_secs, 1, 86400 * 365),
        number_option<std::int64_t>(
            "mailbox-ttl-secs", "S",
            "frames are dropped this long after they arrive, and a mailbox without new "
            "frames for this long is removed (default " +
                std::to_string(kMailboxTtlSecs) + ")",
            &RelayOptions::mailbox_ttl_secs, 1, 86400 * 365),
        OptionSpec{"store", "STORE",
                   "where mailboxes, clipboard items, presence, rate buckets and replay memory "
                   "live: memory (this "
                   "process only), redis://HOST:PORT/DB, a Redis database that several relay "
                   "instances behind one "
                   "load balancer share, or redis-cluster://HOST:PORT[,HOST:PORT...], a Redis "
                   "Cluster found through "
                   "any of the nodes named; while Redis is unreachable requests are answered 503 "
                   "and the relay "
                   "reconnects on its own (default memory)",
                   [](const std::string& text, RelayOptions& o) -> std::string {
                       std::string error;
                       auto location = parse_store_location(text, error);
                       if (!location) return error;
                       o.store = *location;
                       return {};
                   }},
        number_option<unsigned>("threads", "N", "worker threads (default 0: one per CPU core)",
                                &RelayOptions::threads, 0, 256),
    };
    return specs;
}

}  // namespace

StoreLimits store_limits(const RelayOptions& options) {
    return StoreLimits{options.max_frames_per_mailbox,
                       options.max_items_per_group,
                       defaults::kMaxRecvBytes,
                       options.mailbox_ttl_secs * 1000,
                       options.max_stored_bytes,
                       options.max_mailboxes,
                       options.max_mailboxes_per_device,
                       options.max_groups,
                       options.max_groups_per_device,
                       options.max_presence_per_group,
                       options.max_presence_per_device,
                       options.network_share_divisor,
                       std::max<Millis>(options.hold_ms, options.list_hold_ms)};
}

std::size_t largest_body(const RelayOptions& options) {
    return std::max(options.max_body_bytes, options.max_frame_bytes + defaults::kSendEnvelopeBytes);
}

ParsedOptions parse_options(const std::vector<std::string>& args) {
    ParsedOptions result;
    RelayOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            result.help = true;
            return result;
        }
        if (arg.rfind("--", 0) != 0) {
            result.error = "unexpected argument \"" + arg + "\" (see --help)";
            return result;
        }
        std::string name = arg.substr(2);
        std::optional<std::string> value;
        if (auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        const OptionSpec* spec = nullptr;
        for (const auto& s : option_specs())
            if (name == s.name) spec = &s;
        if (!spec) {
            result.error = "unknown option --" + name + " (see --help)";
            return result;
        }
        if (!value) {
            if (i + 1 >= args.size()) {
                result.error = "--" + name + " expects a value";
                return result;
            }
            value = args[++i];
        }
        if (auto error = spec->apply(*value, options); !error.empty()) {
            result.error = error;
            return result;
        }
    }
    if (options.tls_cert.empty() != options.tls_key.empty()) {
        result.error = "--tls-cert and --tls-key go together";
        return result;
    }
    // Otherwise a put of the largest allowed size could never be read.
    const std::size_t largest = largest_body(options);
    if (std::min(options.max_reading_bytes, options.max_reading_bytes_per_address) < largest) {
        result.error =
            "--max-reading-bytes and --max-reading-bytes-per-address must be at least the largest "
            "body (" +
            std::to_string(largest) + " bytes)";
        return result;
    }
    if (options.rate_burst < 1) options.rate_burst = 1;
    if (options.address_burst < 1) options.address_burst = 1;
    result.options = std::move(options);
    return result;
}

std::string help_text() {
    constexpr std::size_t kIndent = 30, kWidth = 100;
    std::ostringstream out;
    out << "Usage: zilt-relay [OPTIONS]\n\n"
           "Relay server: signed mailboxes for end-to-end encrypted frames and short-lived\n"
           "clipboard items. Prints one line \"zilt-relay listening on URL\" once it accepts\n"
           "connections; stops cleanly on SIGTERM or SIGINT.\n\nOptions:\n";
    for (const auto& spec : option_specs()) {
        std::string left = std::string("  --") + spec.name + " " + spec.value_name;
        out << left;
        if (left.size() < kIndent)
            out << std::string(kIndent - left.size(), ' ');
        else
            out << "\n" << std::string(kIndent, ' ');
        // Wrap the description into the right-hand column.
        std::size_t column = kIndent;
        std::istringstream words(spec.help);
        bool first = true;
        for (std::string word; words >> word; first = false) {
            if (!first && column + 1 + word.size() > kWidth) {
                out << "\n" << std::string(kIndent, ' ');
                column = kIndent;
            } else if (!first) {
                out << ' ';
                ++column;
            }
            out << word;
            column += word.size();
        }
        out << "\n";
    }
    out << "  --help                      show this text\n";
    return out.str();
}

}  // namespace zilt::relay_server

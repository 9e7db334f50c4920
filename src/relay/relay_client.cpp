#include "relay/relay_client.hpp"

#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

#include "base/base64.hpp"
#include "base/utf8_text.hpp"
#include "lib/identity.hpp"
#include "lib/settings.hpp"
#include "relay/http_post.hpp"
#include "relay/relay_request.hpp"

namespace zilt::relay {
void write_log(const RelayClientConfig& config, const std::string& line) {
    if (config.log) {
        config.log(line);
        return;
    }
    const std::string with_end = line + "\n";
    std::fwrite(with_end.data(), 1, with_end.size(), stderr);
}

namespace {

std::uint64_t unix_seconds(std::chrono::system_clock::time_point t) {
    const auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

}  // namespace

std::size_t RelayClientConfig::answer_cap(const std::string& path) const {
    if (path == path::kRecv) return answer_caps.recv;
    if (path == path::kList) return answer_caps.list;
    return answer_caps.other;
}

CmdResult<std::string> signed_relay_post(Keychain& keychain, const RelayClientConfig& config,
                                         const std::string& path, const nlohmann::json& body,
                                         std::chrono::milliseconds limit) {
    using R = CmdResult<std::string>;
    const std::string url = base_url(load_settings(keychain).relay_url) + path;
    // Frames are end-to-end encrypted, but the signed requests and the answers that steer the
    // client are not: only a loopback relay may be reached without TLS.
    if (http::plain_http_off_loopback(url))
        return R::failure(
            CommandError::relay("relay_url: plain http is allowed only for a loopback relay "
                                "(127.0.0.1, ::1, localhost); use https"));
    auto bytes = serialize_body(body);
    if (!bytes) return R::failure(bytes.error());

    std::optional<CommandError> last;
    for (int attempt = 0; attempt < kRelayAttempts; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(config.retry_pause);

        const std::uint64_t timestamp =
            config.stamps->stamp(path, bytes.value(), unix_seconds(config.now()));
        const std::string canonical =
            relay_wire::canonical_string(path, std::to_string(timestamp), bytes.value());
        std::string signature;
        std::string public_key;
        {
            auto key = load_or_create_identity(keychain);
            if (!key) return R::failure(key.error());
            const auto sig = key.value().sign(
                {reinterpret_cast<const std::uint8_t*>(canonical.data()), canonical.size()});
            signature = base64::encode(sig);
            public_key = key.value().public_key_b64();
        }  // the key wipes itself here

        const std::vector<std::string> headers = {
            "Content-Type: application/json",
            std::string(relay_wire::header::kDevicePubkey) + ": " + public_key,
            std::string(relay_wire::header::kTimestamp) + ": " + std::to_string(timestamp),
            std::string(relay_wire::header::kSignature) + ": " + signature,
        };
        auto reply = http_post(url, headers, bytes.value(), limit, config.answer_cap(path));
        if (!reply) {
            const std::string why = text::display_text(reply.error(), kShownAnswerBytes);
            write_log(config, "[zilt] relay " + path + " send error: " + why);
            last = CommandError::relay(why);
            continue;
        }
        std::string text = text::utf8_lossy(reply.value().body);
        const long status = reply.value().status;
        if (status >= 200 && status <= 299) return text;

        // The relay's words reach the person and the log: no control characters, and short.
        const std::string detail =
            std::to_string(status) + " " + text::display_text(text, kShownAnswerBytes);
        write_log(config, "[zilt] relay " + path + " -> " + detail);
        last = CommandError::relay(detail);
        if (status < 500) break;
    }
    return R::failure(*last);
}

}  // namespace zilt::relay

#include "update/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "base/base64.hpp"
#include "base/utf8_text.hpp"

namespace zilt::release {
namespace {

constexpr std::size_t kKeyBytes = 2 + 8 + 32;        // algorithm, key id, Ed25519 key
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;  // algorithm, key id, Ed25519 signature
constexpr std::size_t kGlobalBytes = 64;
constexpr std::size_t kPrehashBytes = 64;  // BLAKE2b-512
constexpr std::size_t kMaxSignatureFile = 4096;
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string hex_id(const std::array<std::uint8_t, 8>& id) {
    // minisign prints the id as a little-endian 64-bit number.
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 7; i >= 0; --i) {
        out += digits[id[i] >> 4];
        out += digits[id[i] & 15];
    }
    return out;
}

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Signed text, but shown in a log line: kept to one short line.
std::string shown(std::string_view text) {
    return zilt::text::display_text(zilt::text::utf8_lossy(text), 80);
}

// The trusted comment's "key:value" words, each key at most once.
TextStatus check_trusted_comment(std::string_view trusted, const SignedFor& expected) {
    using S = TextStatus;
    std::map<std::string, std::string, std::less<>> named;
    std::size_t at = 0;
    while (at < trusted.size()) {
        const auto start = trusted.find_first_not_of(" \t", at);
        if (start == std::string_view::npos) break;
        auto end = trusted.find_first_of(" \t", start);
        if (end == std::string_view::npos) end = trusted.size();
        const auto word = trusted.substr(start, end - start);
        at = end;
        const auto colon = word.find(':');
        const std::string key(word.substr(0, colon));
        const std::string value(colon == std::string_view::npos ? "" : word.substr(colon + 1));
        if (!named.emplace(key, value).second)
            return S::failure("the update signature's trusted comment names " + shown(key) +
                              " twice");
    }
    const auto value_of = [&](std::string_view key) -> std::string {
        const auto it = named.find(key);
        return it == named.end() ? std::string("(none)") : shown(it->second);
    };
    const auto version = named.find("version");
    if (version == named.end() || version->second != expected.version)
        return S::failure("The update was signed for version " + value_of("version") + ", not " +
                          expected.version);
    for (const auto& [key, value] : named)
        if (key != "file" && key != "version" && key != "target" && key != "arch")
            return S::failure("the update signature's trusted comment names " + shown(key) +
                              ", which this program does not know");
    // The older form names no platform; a signature naming half of one is no signature of it.
    if (!named.contains("target") && !named.contains("arch")) return {};
    const auto target = named.find("target");
    const auto arch = named.find("arch");
    if (target == named.end() || arch == named.end() || target->second != expected.target ||
        arch->second != expected.arch)
        return S::failure("The update was signed for " + value_of("target") + "-" +
                          value_of("arch") + ", not " + expected.target + "-" + expected.arch);
    return {};
}

}  // namespace

TextResult<MinisignKey> parse_minisign_key(std::string_view configured) {
    using R = TextResult<MinisignKey>;
    auto decoded = base64::decode(configured);
    if (!decoded) return R::failure("the update public key is not base64: " + decoded.error());
    std::vector<std::uint8_t> raw = std::move(decoded).value();
    if (as_text(raw).rfind(kUntrusted, 0) == 0) {
        // A whole key file: its second line is the key.
        const auto lines = lines_of(as_text(raw));
        if (lines.size() < 2) return R::failure("the update public key file has no key line");
        auto line = base64::decode(lines[1]);
        if (!line) return R::failure("the update public key line is not base64: " + line.error());
        raw = std::move(line).value();
    }
    if (raw.size() != kKeyBytes || raw[0] != 'E' || raw[1] != 'd')
        return R::failure("the update public key is not a minisign Ed25519 key");
    MinisignKey key;
    std::memcpy(key.id.data(), raw.data() + 2, key.id.size());
    std::memcpy(key.key.data(), raw.data() + 10, key.key.size());
    return key;
}

TextResult<std::vector<MinisignKey>> parse_minisign_keys(std::string_view configured) {
    using R = TextResult<std::vector<MinisignKey>>;
    std::vector<MinisignKey> keys;
    std::size_t at = 0;
    while (at < configured.size()) {
        const auto start = configured.find_first_not_of(" \t\r\n,", at);
        if (start == std::string_view::npos) break;
        auto end = configured.find_first_of(" \t\r\n,", start);
        if (end == std::string_view::npos) end = configured.size();
        auto key = parse_minisign_key(configured.substr(start, end - start));
        if (!key) return R::failure(key.error());
        keys.push_back(key.value());
        at = end;
    }
    if (keys.empty()) return R::failure("no update public key is configured");
    return keys;
}

TextStatus verify_minisign(std::string_view data, std::string_view signature_b64,
                           const std::vector<MinisignKey>& keys, const SignedFor& expected) {
    using S = TextStatus;
    if (sodium_init() < 0) return S::failure("the signature library could not start");
    if (signature_b64.size() > kMaxSignatureFile * 4 / 3 + 4)
        return S::failure("the update signature is too long");
    auto file = base64::decode(signature_b64);
    if (!file) return S::failure("the update signature is not base64: " + file.error());
    const auto lines = lines_of(as_text(file.value()));
    if (lines.size() < 4 || lines[0].rfind(kUntrusted, 0) != 0 || lines[2].rfind(kTrusted, 0) != 0)
        return S::failure("the update signature is not a minisign signature file");

    auto sig = base64::decode(lines[1]);
    if (!sig || sig.value().size() != kSignatureBytes)
        return S::failure("the update signature line is malformed");
    auto global = base64::decode(lines[3]);
    if (!global || global.value().size() != kGlobalBytes)
        return S::failure("the update signature's global signature is malformed");
    const std::vector<std::uint8_t>& s = sig.value();

    const bool prehashed = s[0] == 'E' && s[1] == 'D';
    const bool legacy = s[0] == 'E' && s[1] == 'd';
    if (!prehashed && !legacy) return S::failure("the update signature uses an unknown algorithm");

    std::array<std::uint8_t, 8> id{};
    std::memcpy(id.data(), s.data() + 2, id.size());
    const auto key =
        std::find_if(keys.begin(), keys.end(), [&](const MinisignKey& k) { return k.id == id; });
    if (key == keys.end())
        return S::failure("the update was signed by another key (key id " + hex_id(id) + ")");

    const std::uint8_t* signature = s.data() + 10;
    int bad = 0;
    if (prehashed) {
        std::array<std::uint8_t, kPrehashBytes> hash{};
        crypto_generichash(hash.data(), hash.size(),
                           reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), nullptr,
                           0);
        bad = crypto_sign_verify_detached(signature, hash.data(), hash.size(), key->key.data());
    } else {
        bad = crypto_sign_verify_detached(signature,
                                          reinterpret_cast<const std::uint8_t*>(data.data()),
                                          data.size(), key->key.data());
    }
    if (bad) return S::failure("the update signature does not match the archive");

    const std::string_view trusted = lines[2].substr(kTrusted.size());
    std::vector<std::uint8_t> signed_comment(signature, signature + 64);
    signed_comment.insert(signed_comment.end(), trusted.begin(), trusted.end());
    if (crypto_sign_verify_detached(global.value().data(), signed_comment.data(),
                                    signed_comment.size(), key->key.data()))
        return S::failure("the update signature's trusted comment is not signed by the key");

    return check_trusted_comment(trusted, expected);
}

}  // namespace zilt::release

#include "store/store_url.hpp"

#include <charconv>

namespace zilt::relay_server {
namespace {

template <class T>
bool read_number(std::string_view text, T max, T& out) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size() && out <= max;
}

std::string endpoint_text(const std::string& host, unsigned short port) {
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// "HOST[:PORT]" or "[V6][:PORT]"; answers why not, or "".
std::string parse_endpoint(std::string_view authority, StoreEndpoint& out) {
    std::string_view port_text;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return "has an unclosed [";
        out.host = std::string(authority.substr(1, close - 1));
        std::string_view after = authority.substr(close + 1);
        if (!after.empty() && !after.starts_with(':')) return "has text after ]";
        if (after == ":") return "has an empty port";
        if (!after.empty()) port_text = after.substr(1);
    } else {
        const auto colon = authority.find(':');
        out.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) {
            port_text = authority.substr(colon + 1);
            if (port_text.empty()) return "has an empty port";
        }
    }
    if (out.host.empty()) return "names no host";
    if (!port_text.empty() &&
        (!read_number<unsigned short>(port_text, 65535, out.port) || out.port == 0))
        return "has a bad port";
    return {};
}

}  // namespace

std::string StoreLocation::describe() const {
    if (!redis) return "memory";
    if (!cluster) return "redis://" + endpoint_text(host, port) + "/" + std::to_string(db);
    std::string text = "redis-cluster://";
    for (std::size_t i = 0; i < seeds.size(); ++i)
        text += (i ? "," : "") + endpoint_text(seeds[i].host, seeds[i].port);
    return text;
}

StoreLocation node_location(const StoreEndpoint& node) {
    StoreLocation location;
    location.redis = true;
    location.host = node.host;
    location.port = node.port;
    return location;
}

std::optional<StoreLocation> parse_store_location(const std::string& text, std::string& error) {
    StoreLocation location;
    if (text == "memory") return location;
    constexpr std::string_view kScheme = "redis://", kClusterScheme = "redis-cluster://";
    const auto fail = [&](const std::string& why) -> std::optional<StoreLocation> {
        error =
            "--store: \"" + text + "\" " + why +
            " (expected memory, redis://HOST:PORT/DB or redis-cluster://HOST:PORT[,HOST:PORT...])";
        return std::nullopt;
    };
    const bool cluster = text.rfind(kClusterScheme, 0) == 0;
    if (!cluster && text.rfind(kScheme, 0) != 0) return fail("is not a store");
    std::string_view rest =
        std::string_view(text).substr(cluster ? kClusterScheme.size() : kScheme.size());
    if (rest.find('@') != std::string_view::npos)
        return fail("carries credentials, which are not supported");

    if (cluster) {
        // A cluster has database 0 only; a path would be a mistake worth telling.
        if (rest.ends_with('/')) rest.remove_suffix(1);
        if (rest.find('/') != std::string_view::npos)
            return fail("names a database, which a cluster does not have");
        while (true) {
            const auto comma = rest.find(',');
            StoreEndpoint node;
            if (std::string why = parse_endpoint(rest.substr(0, comma), node); !why.empty())
                return fail(why);
            location.seeds.push_back(std::move(node));
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        location.host = location.seeds.front().host;
        location.port = location.seeds.front().port;
        location.redis = location.cluster = true;
        return location;
    }

    std::string_view authority = rest.substr(0, rest.find('/'));
    std::string_view path =
        authority.size() < rest.size() ? rest.substr(authority.size() + 1) : std::string_view{};
    StoreEndpoint node;
    if (std::string why = parse_endpoint(authority, node); !why.empty()) return fail(why);
    location.host = node.host;
    location.port = node.port;
    // Redis numbers databases from 0 to 15 by default; servers may be configured with more.
    if (!path.empty() && !read_number<unsigned>(path, 1u << 20, location.db))
        return fail("has a bad database number");
    location.redis = true;
    return location;
}

}  // namespace zilt::relay_server

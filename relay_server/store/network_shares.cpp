#include "store/network_shares.hpp"

#include <algorithm>
#include <cstdio>

namespace zilt::relay_server {
namespace {

// The first `bits` bits of an IPv6 address (a multiple of 8) as hex, with the length.
std::string v6_prefix(const boost::asio::ip::address_v6::bytes_type& bytes, unsigned bits) {
    std::string text;
    char hex[3];
    for (unsigned i = 0; i < bits / 8; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
        text += hex;
    }
    return text + "/" + std::to_string(bits);
}

// How many times wider than an address's share a network of this prefix length may hold.
std::size_t widening(const std::string& prefix) {
    if (prefix.ends_with("/24") || prefix.ends_with("/56")) return 2;
    if (prefix.ends_with("/48")) return 4;
    return 1;  // one address or one /64
}

}  // namespace

Networks networks_of(const boost::asio::ip::address& address) {
    Networks networks;
    auto add_v4 = [&](const boost::asio::ip::address_v4& v4) {
        const auto b = v4.to_bytes();
        networks.prefixes.push_back(v4.to_string() + "/32");
        networks.prefixes.push_back(std::to_string(b[0]) + "." + std::to_string(b[1]) + "." +
                                    std::to_string(b[2]) + ".0/24");
    };
    if (address.is_v4()) {
        add_v4(address.to_v4());
        return networks;
    }
    const auto v6 = address.to_v6();
    if (v6.is_v4_mapped()) {
        add_v4(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6));
        return networks;
    }
    const auto bytes = v6.to_bytes();
    for (unsigned bits : {64u, 56u, 48u}) networks.prefixes.push_back(v6_prefix(bytes, bits));
    return networks;
}

Networks networks_of(std::string_view text) {
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(std::string(text), ec);
    return ec ? Networks{} : networks_of(address);
}

std::size_t network_share(std::size_t relay_cap, std::size_t divisor, const std::string& prefix) {
    if (divisor <= 1) return relay_cap;
    return std::max<std::size_t>(1,
                                 relay_cap / std::max<std::size_t>(1, divisor / widening(prefix)));
}

NetworkShares::NetworkShares(std::size_t relay_cap, std::size_t divisor)
    : cap_(relay_cap), divisor_(divisor) {}

std::size_t NetworkShares::share(const std::string& prefix, std::size_t relay_total) const {
    const std::size_t full = network_share(cap_, divisor_, prefix);
    const std::size_t calm = cap_ - cap_ / 4;
    if (relay_total <= calm || cap_ / 4 == 0) return full;
    const std::size_t room = relay_total >= cap_ ? 0 : cap_ - relay_total;
    // Shrinks to a 16th of the share as the relay fills: small holders keep getting in.
    const double shrunk =
        static_cast<double>(full) * static_cast<double>(room) / static_cast<double>(cap_ / 4);
    return std::max(static_cast<std::size_t>(shrunk), std::max<std::size_t>(1, full / 16));
}

bool NetworkShares::take(const NetworksPtr& from, std::size_t amount, std::size_t relay_total) {
    if (!from || divisor_ <= 1) return true;
    std::lock_guard lock(mutex_);
    for (const auto& prefix : from->prefixes) {
        auto it = held_.find(prefix);
        const std::size_t mine = it == held_.end() ? 0 : it->second;
        const std::size_t limit = share(prefix, relay_total);
        if (amount > limit || mine > limit - amount) return false;
    }
    for (const auto& prefix : from->prefixes) held_[prefix] += amount;
    return true;
}

void NetworkShares::give(const NetworksPtr& from, std::size_t amount) {
    if (!from || divisor_ <= 1) return;
    std::lock_guard lock(mutex_);
    for (const auto& prefix : from->prefixes) {
        auto it = held_.find(prefix);
        if (it == held_.end()) continue;
        if (it->second <= amount)
            held_.erase(it);
        else
            it->second -= amount;
    }
}

}  // namespace zilt::relay_server

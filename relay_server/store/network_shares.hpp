#pragma once
#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zilt::relay_server {

// The networks a source address is in, narrowest first, each named with its prefix length:
// an IPv4 address and its /24; for IPv6 the /64, /56 and /48 (a host usually holds a whole
// /64, a site a /56 or a /48). IPv4-mapped IPv6 addresses count as IPv4.
struct Networks {
    std::vector<std::string> prefixes;
};
using NetworksPtr = std::shared_ptr<const Networks>;

Networks networks_of(const boost::asio::ip::address& address);
// Empty when `text` is not an IP address.
Networks networks_of(std::string_view text);

// The most `prefix` may hold of `relay_cap` while the relay is far from full (see NetworkShares);
// a divisor of 1 or less: the whole cap.
std::size_t network_share(std::size_t relay_cap, std::size_t divisor, const std::string& prefix);

// What each network holds of one relay-wide quantity (mailboxes, groups, stored bytes,
// remembered signatures), so that no network takes more than its share of the cap: with
// divisor N an address or /64 1/N, a /24 or /56 2/N, a /48 4/N. Past three quarters of the
// cap the shares shrink with the room left, so the networks holding most are refused first
// while one holding little (a pairing needs one mailbox) still gets in until the relay is full.
// A divisor of 1 keeps no shares.
class NetworkShares {
  public:
    NetworkShares(std::size_t relay_cap, std::size_t divisor);

    // Charges `amount` to every network in `from` unless one would pass its share, given that
    // the relay holds `relay_total` in all. A null `from` is charged nowhere.
    bool take(const NetworksPtr& from, std::size_t amount, std::size_t relay_total);
    void give(const NetworksPtr& from, std::size_t amount);

    // The most `prefix` may hold while the relay holds `relay_total`.
    std::size_t share(const std::string& prefix, std::size_t relay_total) const;

  private:
    const std::size_t cap_;
    const std::size_t divisor_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::size_t> held_;
};

}  // namespace zilt::relay_server

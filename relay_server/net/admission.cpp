#include "net/admission.hpp"

#include <cstdio>

namespace zilt::relay_server {

std::string address_key(const boost::asio::ip::address& address) {
    if (address.is_v4()) return address.to_string();
    const auto v6 = address.to_v6();
    if (v6.is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
    const auto bytes = v6.to_bytes();
    char text[32];
    std::snprintf(text, sizeof text, "%02x%02x:%02x%02x:%02x%02x:%02x%02x::/64", bytes[0], bytes[1],
                  bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7]);
    return text;
}

SharedAllowance::SharedAllowance(std::size_t max_total, std::size_t max_per_key)
    : max_total_(max_total), max_per_key_(max_per_key) {}

std::unique_ptr<SharedAllowance::Ticket> SharedAllowance::take(const std::string& key,
                                                               std::size_t amount) {
    {
        std::lock_guard lock(mutex_);
        if (amount > max_total_ - total_) return nullptr;
        auto it = per_key_.find(key);
        const std::size_t mine = it == per_key_.end() ? 0 : it->second;
        if (amount > max_per_key_ - mine) return nullptr;
        if (it == per_key_.end()) it = per_key_.emplace(key, 0).first;
        it->second += amount;
        total_ += amount;
    }
    return std::make_unique<Ticket>(shared_from_this(), key, amount);
}

void SharedAllowance::give_back(const std::string& key, std::size_t amount) {
    std::lock_guard lock(mutex_);
    total_ -= amount;
    auto it = per_key_.find(key);
    if (it != per_key_.end() && (it->second -= amount) == 0) per_key_.erase(it);
}

}  // namespace zilt::relay_server

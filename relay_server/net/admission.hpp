#pragma once
#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace zilt::relay_server {

// The unit one admission limit applies to: an IPv4 address, or the /64 an IPv6 address is in
// (one host usually holds a whole /64). IPv4-mapped IPv6 addresses count as IPv4.
std::string address_key(const boost::asio::ip::address& address);

// A quantity shared by all clients with a cap in all and a cap per address key: open
// connections (one each), body bytes being read (a request's declared size). A ticket holds its
// amount until it is destroyed.
class SharedAllowance : public std::enable_shared_from_this<SharedAllowance> {
  public:
    class Ticket {
      public:
        Ticket(std::shared_ptr<SharedAllowance> owner, std::string key, std::size_t amount)
            : owner_(std::move(owner)), key_(std::move(key)), amount_(amount) {}
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        ~Ticket() { owner_->give_back(key_, amount_); }

      private:
        std::shared_ptr<SharedAllowance> owner_;
        std::string key_;
        std::size_t amount_;
    };

    SharedAllowance(std::size_t max_total, std::size_t max_per_key);

    // `amount` for `key`, or null when it would pass a cap.
    std::unique_ptr<Ticket> take(const std::string& key, std::size_t amount = 1);

  private:
    void give_back(const std::string& key, std::size_t amount);

    const std::size_t max_total_;
    const std::size_t max_per_key_;
    mutable std::mutex mutex_;
    std::size_t total_ = 0;
    std::unordered_map<std::string, std::size_t> per_key_;
};

}  // namespace zilt::relay_server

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

// Counts open connections, in all and per address key. A ticket holds one place until it is
// destroyed.
class ConnectionGate : public std::enable_shared_from_this<ConnectionGate> {
 public:
  class Ticket {
   public:
    Ticket(std::shared_ptr<ConnectionGate> gate, std::string key) : gate_(std::move(gate)), key_(std::move(key)) {}
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket() { gate_->leave(key_); }

   private:
    std::shared_ptr<ConnectionGate> gate_;
    std::string key_;
  };

  ConnectionGate(std::size_t max_total, std::size_t max_per_key);

  // A place for a connection from `key`, or null when a cap is reached.
  std::unique_ptr<Ticket> enter(const std::string& key);
  std::size_t open() const;

 private:
  void leave(const std::string& key);

  const std::size_t max_total_;
  const std::size_t max_per_key_;
  mutable std::mutex mutex_;
  std::size_t total_ = 0;
  std::unordered_map<std::string, std::size_t> per_key_;
};

}  // namespace zilt::relay_server

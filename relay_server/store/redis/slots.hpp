#pragma once
#include <hiredis/hiredis.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/store_url.hpp"

namespace zilt::relay_server {

// Routing for a Redis Cluster: which of the 16384 hash slots a key is in, which node serves a
// slot, and where a MOVED or ASK answer sends a command. Everything a node says is read
// defensively: a malformed map or redirect is refused, never trusted in part.
inline constexpr unsigned kClusterSlots = 16384;

// The slot of `key`: CRC16 of the key, or of its hash tag (the text between the first "{" and
// the next "}", when not empty), so that keys sharing a tag share a slot.
unsigned key_slot(std::string_view key);

// A short text whose hash is `slot`: "{TAG}" in a name puts it in that slot (a shard channel
// beside the keys of a script, which may only publish within its own slot).
const std::string& slot_tag(unsigned slot);

using ClusterNode = StoreEndpoint;

// "MOVED 3999 127.0.0.1:6381" (the slot has a new owner: refresh the map) or "ASK 3999 …" (ask
// that node once, after ASKING).
struct ClusterRedirect {
    bool moved = false;
    unsigned slot = 0;
    ClusterNode node;
};
std::optional<ClusterRedirect> parse_redirect(std::string_view error);

// Which master serves each slot, from a CLUSTER SLOTS answer.
class SlotMap {
  public:
    // Null when the answer is not a well-formed map; slots nobody serves stay unassigned. A node
    // named "" is the one `asked` (Redis says so when it knows no better name for itself); one
    // named "?" has no known address, and its slots stay unassigned.
    static std::optional<SlotMap> from_cluster_slots(const redisReply* reply,
                                                     const ClusterNode& asked);

    // The master of `slot`, or null when no node serves it.
    const ClusterNode* node_for(unsigned slot) const;
    const std::vector<ClusterNode>& nodes() const { return nodes_; }
    // The slots `node` serves.
    std::vector<unsigned> slots_of(const ClusterNode& node) const;

  private:
    std::vector<ClusterNode> nodes_;
    std::array<std::uint16_t, kClusterSlots> owner_{};  // index into nodes_ + 1; 0 for none
};

}  // namespace zilt::relay_server

#pragma once
#include <string>
#include <vector>

#include "store/redis/slots.hpp"

// Names of the relay's keys in Redis. Every key carries a hash tag naming the cluster slot of
// what it belongs to (a mailbox, a group, a device), so that the keys one script touches share
// a node. The tag is the slot's number-like tag, not the id itself: an id is the client's text,
// and one starting with "}" would leave its keys without a common tag.
namespace zilt::relay_server::redis_keys {

inline std::string tagged(const char* prefix, const std::string& id) {
    return prefix + ("{" + slot_tag(key_slot(id)) + "}") + id;
}

inline std::string frames(const std::string& mailbox) { return tagged("zilt:mf:", mailbox); }
inline std::string mailbox_meta(const std::string& mailbox) { return tagged("zilt:mm:", mailbox); }
inline std::string items(const std::string& group) { return tagged("zilt:ip:", group); }
inline std::string item_times(const std::string& group) { return tagged("zilt:it:", group); }
inline std::string presence(const std::string& group) { return tagged("zilt:pr:", group); }
// Present while an instance may hold a receive on the mailbox, or a listing of the group: only
// then do writes publish a wake-up.
inline std::string mailbox_waiting(const std::string& mailbox) {
    return tagged("zilt:mw:", mailbox);
}
inline std::string listing_waiting(const std::string& group) { return tagged("zilt:lw:", group); }
// What a put announces on the wake-up channel of its group's slot, beside the mailbox ids that
// appends announce. A mailbox named the same would only wake a held listing early, which then
// answers with an unchanged listing.
inline std::string listing_wake(const std::string& group) { return "zilt:list:" + group; }
// A device's rate bucket, and a signature it made, remembered against replays: both on the
// device's slot, so that one script checks the two.
inline std::string bucket(const std::string& device) { return tagged("zilt:rb:", device); }
inline std::string replay_mark(const std::string& device, const std::string& replay_key) {
    return "zilt:rp:{" + slot_tag(key_slot(device)) + "}" + replay_key;
}

// What the source's networks hold, narrowest first (`prefixes` as networks_of names them), all
// on the slot of the widest, so that one script charges them together.
inline std::vector<std::string> network_ledgers(const std::vector<std::string>& prefixes) {
    std::vector<std::string> keys;
    if (prefixes.empty()) return keys;
    const std::string tag = "zilt:nw:{" + slot_tag(key_slot(prefixes.back())) + "}";
    for (const auto& prefix : prefixes) keys.push_back(tag + prefix);
    return keys;
}

}  // namespace zilt::relay_server::redis_keys

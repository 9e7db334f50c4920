#include "store/redis/slots.hpp"

#include <charconv>
#include <memory>

namespace zilt::relay_server {
namespace {

// CRC16-CCITT (XMODEM), as Redis Cluster hashes keys.
std::uint16_t crc16(std::string_view data) {
    std::uint16_t crc = 0;
    for (unsigned char byte : data) {
        crc ^= static_cast<std::uint16_t>(byte) << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                                 : static_cast<std::uint16_t>(crc << 1);
    }
    return crc;
}

template <typename T>
bool read_number(std::string_view text, T& out) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

std::optional<ClusterNode> parse_endpoint(std::string_view text) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    ClusterNode node;
    std::string_view host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    node.host = std::string(host);
    if (!read_number(text.substr(colon + 1), node.port) || node.port == 0) return std::nullopt;
    return node;
}

bool is_integer(const redisReply* r) { return r && r->type == REDIS_REPLY_INTEGER; }

}  // namespace

unsigned key_slot(std::string_view key) {
    if (const auto open = key.find('{'); open != std::string_view::npos) {
        const auto close = key.find('}', open + 1);
        if (close != std::string_view::npos && close > open + 1)
            key = key.substr(open + 1, close - open - 1);
    }
    return crc16(key) % kClusterSlots;
}

const std::string& slot_tag(unsigned slot) {
    // Decimal numbers cover every slot before about 200,000; the table is built once, in
    // milliseconds.
    static const auto tags = [] {
        auto table = std::make_unique<std::array<std::string, kClusterSlots>>();
        unsigned missing = kClusterSlots;
        for (unsigned n = 0; missing > 0; ++n) {
            std::string text = std::to_string(n);
            auto& tag = (*table)[crc16(text) % kClusterSlots];
            if (tag.empty()) {
                tag = std::move(text);
                --missing;
            }
        }
        return table;
    }();
    return (*tags)[slot % kClusterSlots];
}

std::optional<ClusterRedirect> parse_redirect(std::string_view error) {
    ClusterRedirect redirect;
    if (error.starts_with("MOVED ")) {
        redirect.moved = true;
        error.remove_prefix(6);
    } else if (error.starts_with("ASK ")) {
        error.remove_prefix(4);
    } else {
        return std::nullopt;
    }
    const auto space = error.find(' ');
    if (space == std::string_view::npos || !read_number(error.substr(0, space), redirect.slot) ||
        redirect.slot >= kClusterSlots)
        return std::nullopt;
    auto node = parse_endpoint(error.substr(space + 1));
    if (!node) return std::nullopt;
    redirect.node = std::move(*node);
    return redirect;
}

std::optional<SlotMap> SlotMap::from_cluster_slots(const redisReply* reply,
                                                   const ClusterNode& asked) {
    if (!reply || reply->type != REDIS_REPLY_ARRAY) return std::nullopt;
    SlotMap map;
    for (std::size_t i = 0; i < reply->elements; ++i) {
        // [start, end, [host, port, id, ...], replicas...]
        const redisReply* range = reply->element[i];
        if (!range || range->type != REDIS_REPLY_ARRAY || range->elements < 3 ||
            !is_integer(range->element[0]) || !is_integer(range->element[1]))
            return std::nullopt;
        const long long start = range->element[0]->integer, end = range->element[1]->integer;
        if (start < 0 || end < start || end >= kClusterSlots) return std::nullopt;
        const redisReply* master = range->element[2];
        if (!master || master->type != REDIS_REPLY_ARRAY || master->elements < 2 ||
            master->element[0]->type != REDIS_REPLY_STRING || !is_integer(master->element[1]))
            return std::nullopt;
        ClusterNode node{std::string(master->element[0]->str, master->element[0]->len), 0};
        const long long port = master->element[1]->integer;
        if (port <= 0 || port > 65535) return std::nullopt;
        if (node.host == "?") continue;
        if (node.host.empty()) node.host = asked.host;
        node.port = static_cast<unsigned short>(port);
        std::size_t index = 0;
        while (index < map.nodes_.size() && !(map.nodes_[index] == node)) ++index;
        if (index == map.nodes_.size()) map.nodes_.push_back(std::move(node));
        for (long long slot = start; slot <= end; ++slot)
            map.owner_[slot] = static_cast<std::uint16_t>(index + 1);
    }
    return map;
}

std::vector<unsigned> SlotMap::slots_of(const ClusterNode& node) const {
    std::vector<unsigned> slots;
    for (unsigned slot = 0; slot < kClusterSlots; ++slot)
        if (owner_[slot] != 0 && nodes_[owner_[slot] - 1] == node) slots.push_back(slot);
    return slots;
}

const ClusterNode* SlotMap::node_for(unsigned slot) const {
    if (slot >= kClusterSlots || owner_[slot] == 0) return nullptr;
    return &nodes_[owner_[slot] - 1];
}

}  // namespace zilt::relay_server

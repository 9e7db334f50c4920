#include "redis_cluster_server.hpp"

#include <hiredis/hiredis.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

namespace zilt::relay_server::testing {
namespace {

using namespace std::chrono_literals;

// Without full coverage required, the masters that are up go on serving their slots while one is
// lost; with it (Redis's default) the whole cluster refuses until the failover is done.
const std::vector<std::string> kClusterOptions{
    "--cluster-enabled",      "yes",  "--cluster-config-file",           "nodes.conf",
    "--cluster-node-timeout", "1000", "--cluster-require-full-coverage", "no"};

// One command on a fresh connection; its answer as text, "" when the node is away or answers
// something else.
std::string query(unsigned short port, const char* command) {
    redisContext* context = redisConnectWithTimeout("127.0.0.1", port, timeval{0, 300'000});
    std::string text;
    if (context && !context->err) {
        redisSetTimeout(context, timeval{1, 0});
        if (auto* reply = static_cast<redisReply*>(redisCommand(context, command))) {
            if (reply->type == REDIS_REPLY_STRING || reply->type == REDIS_REPLY_STATUS ||
                reply->type == REDIS_REPLY_ERROR)
                text.assign(reply->str, reply->len);
            freeReplyObject(reply);
        }
    }
    if (context) redisFree(context);
    return text;
}

// The master port of `slot` as the node on `port` sees it, 0 when it knows none.
unsigned short master_seen_by(unsigned short port, unsigned slot) {
    redisContext* context = redisConnectWithTimeout("127.0.0.1", port, timeval{0, 300'000});
    unsigned short master = 0;
    if (context && !context->err) {
        redisSetTimeout(context, timeval{1, 0});
        if (auto* reply = static_cast<redisReply*>(redisCommand(context, "CLUSTER SLOTS"))) {
            for (std::size_t i = 0; reply->type == REDIS_REPLY_ARRAY && i < reply->elements; ++i) {
                const redisReply* range = reply->element[i];
                if (range->elements >= 3 && range->element[0]->integer <= slot &&
                    slot <= range->element[1]->integer)
                    master = static_cast<unsigned short>(range->element[2]->element[1]->integer);
            }
            freeReplyObject(reply);
        }
    }
    if (context) redisFree(context);
    return master;
}

bool cluster_ok(unsigned short port) {
    return query(port, "CLUSTER INFO").find("cluster_state:ok") != std::string::npos;
}

}  // namespace

LocalRedisCluster::LocalRedisCluster() {
    std::string command = "redis-cli --cluster create";
    for (int i = 0; i < 6; ++i) {
        nodes_.push_back(std::make_unique<RedisServer>(kClusterOptions));
        command += " 127.0.0.1:" + std::to_string(nodes_.back()->port());
    }
    command += " --cluster-replicas 1 --cluster-yes >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("redis-cli --cluster create failed");
    // Every node must know the whole map, and every replica its master, before a test relies on it.
    for (int i = 0; i < 500; ++i) {
        bool ready = true;
        for (const auto& node : nodes_) {
            const std::string info = query(node->port(), "INFO replication");
            ready = ready && cluster_ok(node->port()) &&
                    (info.find("role:master") != std::string::npos ||
                     info.find("master_link_status:up") != std::string::npos);
        }
        if (ready) return;
        std::this_thread::sleep_for(20ms);
    }
    throw std::runtime_error("the local Redis Cluster did not settle within 10 s");
}

StoreLocation LocalRedisCluster::location() const {
    StoreLocation location;
    location.redis = location.cluster = true;
    for (const auto& node : nodes_)
        location.seeds.push_back(StoreEndpoint{"127.0.0.1", node->port()});
    location.host = location.seeds.front().host;
    location.port = location.seeds.front().port;
    return location;
}

void LocalRedisCluster::flush_all() {
    // Replicas refuse it (READONLY) and follow their masters.
    for (const auto& node : nodes_) query(node->port(), "FLUSHALL");
}

unsigned short LocalRedisCluster::master_port(unsigned slot) {
    for (const auto& node : nodes_)
        if (const auto port = master_seen_by(node->port(), slot);
            port && !query(port, "PING").empty())
            return port;
    throw std::runtime_error("no live master for slot " + std::to_string(slot));
}

bool LocalRedisCluster::serves(unsigned short port, unsigned slot) {
    return master_seen_by(port, slot) == port;
}

std::vector<unsigned short> LocalRedisCluster::master_ports() {
    std::vector<unsigned short> ports;
    for (unsigned slot = 0; slot < 16384; slot += 64)  // ranges are far wider than 64 slots here
        if (const auto port = master_port(slot);
            std::find(ports.begin(), ports.end(), port) == ports.end())
            ports.push_back(port);
    return ports;
}

unsigned short LocalRedisCluster::kill_master_of(unsigned slot) {
    const unsigned short old = master_port(slot);
    for (auto& node : nodes_)
        if (node->port() == old) node->kill();
    return old;
}

void LocalRedisCluster::begin_migration(unsigned slot, unsigned short port) {
    const unsigned short from = master_port(slot);
    const std::string prefix = "CLUSTER SETSLOT " + std::to_string(slot);
    if (query(port, (prefix + " IMPORTING " + query(from, "CLUSTER MYID")).c_str()) != "OK" ||
        query(from, (prefix + " MIGRATING " + query(port, "CLUSTER MYID")).c_str()) != "OK")
        throw std::runtime_error("slot " + std::to_string(slot) + " cannot be marked as moving");
}

void LocalRedisCluster::give_slot(unsigned slot, unsigned short port) {
    const std::string id = query(port, "CLUSTER MYID");
    const std::string command = "CLUSTER SETSLOT " + std::to_string(slot) + " NODE " + id;
    // Told to every node, so none keeps the old owner until gossip reaches it.
    for (const auto& node : nodes_) query(node->port(), command.c_str());
    for (int i = 0; i < 500; ++i) {
        bool all = true;
        for (const auto& node : nodes_) all = all && master_seen_by(node->port(), slot) == port;
        if (all) return;
        std::this_thread::sleep_for(20ms);
    }
    throw std::runtime_error("slot " + std::to_string(slot) + " did not move");
}

unsigned short LocalRedisCluster::await_failover(unsigned slot, unsigned short old) {
    for (int i = 0; i < 1500; ++i) {
        unsigned short agreed = 0;
        bool all = true;
        for (const auto& node : nodes_) {
            if (node->port() == old) continue;
            const unsigned short seen = master_seen_by(node->port(), slot);
            all = all && seen != 0 && seen != old && (agreed == 0 || seen == agreed) &&
                  cluster_ok(node->port());
            agreed = seen;
        }
        if (all) return agreed;
        std::this_thread::sleep_for(20ms);
    }
    throw std::runtime_error("no replica took over slot " + std::to_string(slot) + " within 30 s");
}

LocalRedisCluster& shared_redis_cluster() {
    static LocalRedisCluster cluster;
    return cluster;
}

}  // namespace zilt::relay_server::testing

#!/usr/bin/env bash
# One zilt-relay on the memory store, one on Redis, two on Redis behind HAProxy, and the same one
# and two on a three-master Redis Cluster, measured side by side in one run of relay_store_bench
# (see bench/BENCHMARKS.md).
#
#   bench/relay_store_bench.sh [BUILD] [relay_store_bench options...]
#
# The Redis instance, the Redis Cluster and the pairs behind HAProxy come from
# scripts/relay-cluster.sh; the first instance of each pair is also measured alone. Each cluster
# master's CPU is shown apart (how evenly the slots share the load), the replicas' summed. Every
# relay lifts its rate limits and frame count, since each bench client is one device at full speed.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
relay="$build/zilt-relay"
cmake --build "$build" --target zilt-relay relay_store_bench >/dev/null

lifted=(--rate 1000000000 --burst 1000000000 --address-rate 1000000000 --address-burst 1000000000
  --max-frames-per-mailbox 1000000)
dir=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

"$relay" --port 0 "${lifted[@]}" >"$dir/memory.out" 2>/dev/null &
pids+=($!)
memory_pid=$!
scripts/relay-cluster.sh --port 0 --instances 2 --build "$build" -- "${lifted[@]}" \
  >"$dir/cluster.out" 2>"$dir/cluster.err" &
pids+=($!)
scripts/relay-cluster.sh --port 0 --instances 2 --redis-cluster --build "$build" -- "${lifted[@]}" \
  >"$dir/rcluster.out" 2>"$dir/rcluster.err" &
pids+=($!)
# Forming the Redis Cluster takes a few seconds.
for _ in $(seq 600); do
  grep -q "listening on" "$dir/memory.out" && grep -q "listening on" "$dir/cluster.out" &&
    grep -q "listening on" "$dir/rcluster.out" && break
  sleep 0.05
done
port_of() { sed -n 's/.*listening on http:\/\/127\.0\.0\.1:\([0-9]*\).*/\1/p' "$1"; }
memory_port=$(port_of "$dir/memory.out")
lb_port=$(port_of "$dir/cluster.out")
rlb_port=$(port_of "$dir/rcluster.out")
[ -n "$memory_port" ] && [ -n "$lb_port" ] && [ -n "$rlb_port" ] ||
  { cat "$dir/cluster.err" "$dir/rcluster.err" >&2; exit 1; }
cluster_dir=$(sed -n 's/.*files in \(.*\)$/\1/p' "$dir/cluster.err")
one_port=$(port_of "$cluster_dir/relay1.out")
two_port=$(port_of "$cluster_dir/relay2.out")
redis_port=$(sed -n 's/.*redis on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$dir/cluster.err")

pid_of() { pgrep -f -- "$1" | head -1; }
# The instances in the order they started (ascending pids).
mapfile -t relay_pids < <(pgrep -f -- "zilt-relay --port 0 --store redis://127.0.0.1:$redis_port/0")
relay1_pid=${relay_pids[0]} relay2_pid=${relay_pids[1]}
redis_pid=$(pid_of "redis-server.*:$redis_port")
haproxy_pid=$(pid_of "$cluster_dir/haproxy.cfg")

rcluster_dir=$(sed -n 's/.*files in \(.*\)$/\1/p' "$dir/rcluster.err")
rone_port=$(port_of "$rcluster_dir/relay1.out")
rtwo_port=$(port_of "$rcluster_dir/relay2.out")
rhaproxy_pid=$(pid_of "$rcluster_dir/haproxy.cfg")
node_ports=$(sed -n 's/.*redis cluster of six nodes (\(.*\)).*/\1/p' "$dir/rcluster.err" | tr ' ' '\n' | cut -d: -f2)
first_node=$(head -1 <<<"$node_ports")
mapfile -t rrelay_pids < <(pgrep -f -- "zilt-relay --port 0 --store redis-cluster://127.0.0.1:$first_node,")
rrelay1_pid=${rrelay_pids[0]} rrelay2_pid=${rrelay_pids[1]}
redis_pid_at() { redis-cli -p "$1" info server | sed -n 's/^process_id:\([0-9]*\).*/\1/p'; }
# The nodes' roles as the cluster formed them: masters in the order of their slots. Replicas may
# take a moment to be listed as such after the cluster is created.
for _ in $(seq 100); do
  mapfile -t master_ports < <(redis-cli -p "$first_node" cluster nodes |
    awk '$3 ~ /master/ && $9 != "" { split($2, a, "@"); split(a[1], b, ":"); print $9, b[2] }' | sort -n |
    cut -d' ' -f2)
  mapfile -t replica_ports < <(redis-cli -p "$first_node" cluster nodes |
    awk '$3 ~ /slave/ { split($2, a, "@"); split(a[1], b, ":"); print b[2] }')
  ((${#master_ports[@]} == 3 && ${#replica_ports[@]} == 3)) && break
  sleep 0.1
done
((${#master_ports[@]} == 3 && ${#replica_ports[@]} == 3)) || { echo "unexpected cluster roles" >&2; exit 1; }
master_cpu=()
for i in 0 1 2; do master_cpu+=(--cpu "cluster master $((i + 1))=$(redis_pid_at "${master_ports[$i]}")"); done
replica_pids=$(for p in "${replica_ports[@]}"; do redis_pid_at "$p"; done | paste -sd+)

"$build/relay_server/relay_store_bench" \
  --target "memory=$memory_port" --target "redis=$one_port" --target "redis-x2-haproxy=$lb_port" \
  --target "redis-cluster=$rone_port" --target "redis-cluster-x2-haproxy=$rlb_port" \
  --wake "memory, same instance=$memory_port:$memory_port" \
  --wake "redis, same instance=$one_port:$one_port" \
  --wake "redis, across instances=$one_port:$two_port" \
  --wake "redis-cluster, same instance=$rone_port:$rone_port" \
  --wake "redis-cluster, across instances=$rone_port:$rtwo_port" \
  --cpu "memory relay=$memory_pid" --cpu "redis relay 1=$relay1_pid" --cpu "redis relay 2=$relay2_pid" \
  --cpu "redis-server=$redis_pid" --cpu "haproxy=$haproxy_pid" \
  --cpu "cluster relay 1=$rrelay1_pid" --cpu "cluster relay 2=$rrelay2_pid" "${master_cpu[@]}" \
  --cpu "cluster replicas=$replica_pids" --cpu "cluster haproxy=$rhaproxy_pid" --cpu "bench clients=self" \
  "$@"

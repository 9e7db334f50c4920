#!/usr/bin/env bash
# One zilt-relay on the memory store, one on Redis, and two on Redis behind HAProxy, measured side
# by side in one run of relay_store_bench (see bench/BENCHMARKS.md).
#
#   bench/relay_store_bench.sh [BUILD] [relay_store_bench options...]
#
# The Redis instance and the pair behind HAProxy come from scripts/relay-cluster.sh; the first
# instance of that cluster is also measured alone. Every relay lifts its rate limits and frame
# count, since each bench client is one device at full speed.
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
for _ in $(seq 200); do
  grep -q "listening on" "$dir/memory.out" && grep -q "listening on" "$dir/cluster.out" && break
  sleep 0.05
done
port_of() { sed -n 's/.*listening on http:\/\/127\.0\.0\.1:\([0-9]*\).*/\1/p' "$1"; }
memory_port=$(port_of "$dir/memory.out")
lb_port=$(port_of "$dir/cluster.out")
[ -n "$memory_port" ] && [ -n "$lb_port" ] || { cat "$dir/cluster.err" >&2; exit 1; }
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

"$build/relay_server/relay_store_bench" \
  --target "memory=$memory_port" --target "redis=$one_port" --target "redis-x2-haproxy=$lb_port" \
  --wake "memory, same instance=$memory_port:$memory_port" \
  --wake "redis, same instance=$one_port:$one_port" \
  --wake "redis, across instances=$one_port:$two_port" \
  --cpu "memory relay=$memory_pid" --cpu "redis relay 1=$relay1_pid" --cpu "redis relay 2=$relay2_pid" \
  --cpu "redis-server=$redis_pid" --cpu "haproxy=$haproxy_pid" --cpu "bench clients=self" \
  "$@"

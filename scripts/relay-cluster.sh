#!/usr/bin/env bash
# Several zilt-relay instances sharing one Redis, behind HAProxy: one address for clients.
#
#   scripts/relay-cluster.sh [--port N] [--instances 2|3] [--redis-cluster] [--build DIR] [-- RELAY OPTIONS...]
#
# Starts redis-server on a free loopback port with its files in a temporary folder, the
# instances on free loopback ports with --store redis://127.0.0.1:PORT/0, and HAProxy on
# 127.0.0.1:N (default 3100; 0 picks a free port) balancing requests round robin. With
# --redis-cluster, six redis-servers (three masters, three replicas) joined into a Redis Cluster
# take the one's place and the instances use --store redis-cluster://…. Prints
# "zilt-relay cluster listening on http://127.0.0.1:N" once all answer, then runs until
# SIGINT/SIGTERM, when it stops everything and removes the folder.
set -euo pipefail
cd "$(dirname "$0")/.."

port=3100 instances=2 build=build relay_args=() redis_cluster=0
while (($#)); do
  case "$1" in
    --port) port="$2"; shift 2 ;;
    --instances) instances="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    --redis-cluster) redis_cluster=1; shift ;;
    --) shift; relay_args=("$@"); break ;;
    -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "relay-cluster: unknown argument $1 (see --help)" >&2; exit 2 ;;
  esac
done
[[ "$instances" =~ ^[1-9]$ ]] || { echo "relay-cluster: --instances expects 1 to 9" >&2; exit 2; }
relay="$build/zilt-relay"
[ -x "$relay" ] || { echo "relay-cluster: $relay is not built (make build)" >&2; exit 1; }
for tool in redis-server redis-cli haproxy; do
  command -v "$tool" >/dev/null || { echo "relay-cluster: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

dir=$(mktemp -d "${TMPDIR:-/tmp}/zilt-relay-cluster.XXXXXX")
pids=()
cleanup() {
  trap - EXIT INT TERM
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 0' INT TERM

# A port nobody listens on; the small race with other programs is acceptable for a dev tool. A
# cluster node also listens on its port + 10000. Both stay below the kernel's ephemeral range
# (32768 and up by default): a port there may be the source port of any busy client's connection,
# and the server's bind then fails although nobody listens.
free_port() {
  local p
  while :; do
    p=$((10000 + RANDOM % 12000))
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || (exec 3<>"/dev/tcp/127.0.0.1/$((p + 10000))") 2>/dev/null ||
      { echo "$p"; return; }
  done
}

start_redis() {  # PORT NAME [OPTIONS...]
  local p=$1 name=$2
  shift 2
  mkdir -p "$dir/$name"
  redis-server --port "$p" --bind 127.0.0.1 --dir "$dir/$name" --save "" --appendonly yes \
    --daemonize no --logfile "$dir/$name/redis.log" "$@" &
  pids+=($!)
  for _ in $(seq 100); do redis-cli -p "$p" ping >/dev/null 2>&1 && break; sleep 0.05; done
  redis-cli -p "$p" ping >/dev/null || { echo "relay-cluster: redis-server did not start (see $dir/$name/redis.log)" >&2; exit 1; }
}

if ((redis_cluster)); then
  nodes=()
  for i in 1 2 3 4 5 6; do
    p=$(free_port)
    start_redis "$p" "redis$i" --cluster-enabled yes --cluster-config-file nodes.conf --cluster-node-timeout 2000 \
      --cluster-require-full-coverage no
    nodes+=("127.0.0.1:$p")
  done
  redis-cli --cluster create "${nodes[@]}" --cluster-replicas 1 --cluster-yes >"$dir/cluster-create.log" 2>&1 ||
    { echo "relay-cluster: redis-cli --cluster create failed (see $dir/cluster-create.log)" >&2; exit 1; }
  for _ in $(seq 200); do
    redis-cli -p "${nodes[0]#*:}" cluster info 2>/dev/null | grep -q '^cluster_state:ok' && break
    sleep 0.05
  done
  store="redis-cluster://$(IFS=,; echo "${nodes[*]}")"
  redis_desc="a redis cluster of six nodes (${nodes[*]})"
else
  redis_port=$(free_port)
  start_redis "$redis_port" redis
  store="redis://127.0.0.1:$redis_port/0"
  redis_desc="redis on 127.0.0.1:$redis_port"
fi

servers=""
for i in $(seq "$instances"); do
  out="$dir/relay$i.out"
  "$relay" --port 0 --store "$store" "${relay_args[@]}" >"$out" 2> >(sed "s/^/[relay$i] /" >&2) &
  pids+=($!)
  for _ in $(seq 200); do grep -q "listening on" "$out" 2>/dev/null && break; sleep 0.05; done
  url=$(sed -n 's/^zilt-relay listening on //p' "$out")
  [ -n "$url" ] || { echo "relay-cluster: instance $i did not start" >&2; exit 1; }
  servers+="  server relay$i ${url#http://} check inter 1s"$'\n'
done

[ "$port" = 0 ] && port=$(free_port)
# Held receives last up to --hold-ms (at most 30 s) and clients allow 35 s: the server and
# client timeouts leave room for both.
cat >"$dir/haproxy.cfg" <<CFG
global
  maxconn 4096
defaults
  mode http
  option http-keep-alive
  timeout connect 2s
  timeout client 60s
  timeout server 60s
  timeout http-request 10s
  timeout http-keep-alive 10s
frontend relay
  bind 127.0.0.1:$port
  default_backend relays
backend relays
  balance roundrobin
$servers
CFG
# Single-process mode: in master-worker mode (-W) the master also waits for the log filter, which
# inherits it as a child and waits for the master's stderr to close, so SIGTERM never ended it.
haproxy -db -f "$dir/haproxy.cfg" 2> >(sed 's/^/[haproxy] /' >&2) &
pids+=($!)
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.05; done
(exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "relay-cluster: haproxy did not start on port $port" >&2; exit 1; }

echo "zilt-relay cluster listening on http://127.0.0.1:$port"
echo "relay-cluster: $instances instances, $redis_desc, files in $dir" >&2
wait -n "${pids[@]}" || true
echo "relay-cluster: a process ended; stopping" >&2
exit 1

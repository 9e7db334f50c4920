#!/usr/bin/env bash
# Several zilt-relay instances sharing one Redis, behind HAProxy: one address for clients.
#
#   scripts/relay-cluster.sh [--port N] [--instances 2|3] [--build DIR] [-- RELAY OPTIONS...]
#
# Starts redis-server on a free loopback port with its files in a temporary folder, the
# instances on free loopback ports with --store redis://127.0.0.1:PORT/0, and HAProxy on
# 127.0.0.1:N (default 3100; 0 picks a free port) balancing requests round robin. Prints
# "zilt-relay cluster listening on http://127.0.0.1:N" once all answer, then runs until
# SIGINT/SIGTERM, when it stops everything and removes the folder.
set -euo pipefail
cd "$(dirname "$0")/.."

port=3100 instances=2 build=build relay_args=()
while (($#)); do
  case "$1" in
    --port) port="$2"; shift 2 ;;
    --instances) instances="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    --) shift; relay_args=("$@"); break ;;
    -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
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

# A port nobody listens on; the small race with other programs is acceptable for a dev tool.
free_port() {
  local p
  while :; do
    p=$((20000 + RANDOM % 40000))
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return; }
  done
}

redis_port=$(free_port)
redis-server --port "$redis_port" --bind 127.0.0.1 --dir "$dir" --save "" --appendonly yes \
  --daemonize no --logfile "$dir/redis.log" &
pids+=($!)
for _ in $(seq 100); do redis-cli -p "$redis_port" ping >/dev/null 2>&1 && break; sleep 0.05; done
redis-cli -p "$redis_port" ping >/dev/null || { echo "relay-cluster: redis-server did not start (see $dir/redis.log)" >&2; exit 1; }

servers=""
for i in $(seq "$instances"); do
  out="$dir/relay$i.out"
  "$relay" --port 0 --store "redis://127.0.0.1:$redis_port/0" "${relay_args[@]}" >"$out" 2> >(sed "s/^/[relay$i] /" >&2) &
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
echo "relay-cluster: $instances instances, redis on 127.0.0.1:$redis_port, files in $dir" >&2
wait -n "${pids[@]}" || true
echo "relay-cluster: a process ended; stopping" >&2
exit 1

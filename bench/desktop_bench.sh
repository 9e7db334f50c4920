#!/usr/bin/env bash
# zilt-desktop beside a minimal GTK + WebKitGTK window: start-up, hotkey and
# memory, in a private session (D-Bus, gnome-keyring, Xvfb, fresh HOME), then
# the size of the UI bundle the program embeds.
# Usage: [ZILT_BENCH_BEFORE=OLD_ZILT_DESKTOP] bench/desktop_bench.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
rounds=${2:-9}

if [ -z "${ZILT_IN_SESSION:-}" ]; then
  cmake --build "$build" -j2 --target zilt-desktop zilt-cli zilt-relay desktop_bench desktop_baseline
  # The session's services (portal, accessibility bus) are chatty on stderr; keep it aside.
  log="$build/desktop_bench.log"
  echo "desktop bench: $rounds rounds, about 30 s each; session output in $log"
  # A private display even when one is set: other windows would skew the figures.
  env -u DISPLAY "$root/scripts/with-session.sh" "$0" "$build" "$rounds" 2>"$log" || {
    tail -20 "$log"
    exit 1
  }

  # The bundle as built into the program: raw and gzip -9 bytes by kind.
  echo
  echo "| ui/dist | files | raw kB | gzip kB |"
  echo "|---|---:|---:|---:|"
  for kind in "JavaScript:*.js" "CSS:*.css" "HTML:*.html" "fonts, WOFF2 (loaded):*.woff2" "fonts, WOFF (fallback, never loaded):*.woff"; do
    mapfile -t files < <(find "$root/ui/dist" -type f -name "${kind#*:}" | sort)
    raw=0 gz=0
    for f in "${files[@]}"; do
      raw=$((raw + $(stat -c %s "$f")))
      gz=$((gz + $(gzip -9c "$f" | wc -c)))
    done
    awk -v k="${kind%%:*}" -v n="${#files[@]}" -v r="$raw" -v g="$gz" \
      'BEGIN { printf "| %s | %d | %.1f | %.1f |\n", k, n, r / 1000, g / 1000 }'
  done
  exit 0
fi

# Inside the session: a relay on a free loopback port, so the pairing screen
# shows what it shows in use (its code registered), not a relay error.
relay_log=$(mktemp)
"$build/zilt-relay" --port 0 >"$relay_log" 2>&1 &
relay=$!
trap 'kill $relay 2>/dev/null; wait $relay 2>/dev/null; rm -f "$relay_log"' EXIT
for _ in $(seq 100); do
  grep -q "listening on" "$relay_log" && break
  sleep 0.05
done
url=$(grep -o 'http://[0-9.:]*' "$relay_log" | head -1)
[ -n "$url" ] || { echo "zilt-relay did not start" >&2; exit 1; }
settings=$("$build/zilt-cli" invoke settings_load)
"$build/zilt-cli" invoke settings_save \
  "$(/usr/bin/python3 -c 'import json,sys; s=json.loads(sys.argv[1]); s["relay_url"]=sys.argv[2]; print(json.dumps({"next": s}))' "$settings" "$url")" >/dev/null
# ZILT_BENCH_BEFORE: an earlier zilt-desktop to run in the same rounds.
"$build/desktop_bench" --app "$build/zilt-desktop" --baseline "$build/desktop_baseline" \
  --cli "$build/zilt-cli" --rounds "$rounds" ${ZILT_BENCH_BEFORE:+--app-before "$ZILT_BENCH_BEFORE"}

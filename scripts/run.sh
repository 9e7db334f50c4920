#!/usr/bin/env bash
# Starts a local zilt-relay on 127.0.0.1:3100 and zilt-desktop against it.
# Without a display, runs both inside a private Xvfb + D-Bus + keyring session
# and saves a screenshot. Stops everything it started on Ctrl+C.
# Usage: scripts/run.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")

if [ -z "${DISPLAY:-}" ] && [ -z "${ZILT_IN_SESSION:-}" ]; then
  echo "run: no display here; running under a private Xvfb with its own D-Bus session and keyring."
  echo "run: a screenshot of that display goes to $build/run-screenshot.png"
  exec scripts/with-session.sh env ZILT_RUN_HEADLESS=1 "$0" "$build"
fi

for program in zilt-relay zilt-desktop; do
  [ -x "$build/$program" ] || { echo "run: $build/$program is missing (make build)" >&2; exit 1; }
done

children=()
cleanup() {
  for pid in "${children[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${children[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

logs="$build/run-logs"
mkdir -p "$logs"
"$build/zilt-relay" --listen 127.0.0.1 --port 3100 >"$logs/relay.log" 2>&1 &
children+=($!)
for _ in $(seq 50); do
  grep -q "listening on" "$logs/relay.log" 2>/dev/null && break
  kill -0 "${children[0]}" 2>/dev/null || { echo "run: zilt-relay did not start:" >&2; cat "$logs/relay.log" >&2; exit 1; }
  sleep 0.1
done
echo "run: $(head -n1 "$logs/relay.log")"

"$build/zilt-desktop" > >(tee "$logs/desktop.log") 2>&1 &
children+=($!)
echo "run: zilt-desktop started (log in $logs/desktop.log). Its popup opens now when no phone is paired;"
echo "     the tray icon, or Ctrl+Alt+F, brings it back. Quit it from the tray menu or press Ctrl+C here."
echo "run: to play the phone, pair it with the code the popup shows and let it answer requests:"
echo "       node phone/bin/zilt-phone --state $build/run-phone.json pair CODE"
echo "       node phone/bin/zilt-phone --state $build/run-phone.json serve --vault VAULT.json"

if [ -n "${ZILT_RUN_HEADLESS:-}" ] && [ -x "$build/zilt-screenshot" ]; then
  sleep 5
  "$build/zilt-screenshot" "$build/run-screenshot.png" >/dev/null && echo "run: screenshot saved to $build/run-screenshot.png"
fi
wait "${children[1]}"

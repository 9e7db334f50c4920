#!/usr/bin/env bash
# Starts a local zilt-relay on 127.0.0.1:3100 and zilt-desktop against it.
# Without a display, runs both inside a private Xvfb + D-Bus + keyring session
# and keeps a screenshot of it current. Stops everything it started on Ctrl+C.
# Usage: scripts/run.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")

if [ -z "${DISPLAY:-}" ] && [ -z "${ZILT_IN_SESSION:-}" ]; then
  echo "run: no display here; running under a private Xvfb with its own D-Bus session and keyring."
  echo "run: a screenshot of that display is kept in $build/run-screenshot.png"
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
  # Nobody sees this display: keep a picture of it current, and say how to reach it.
  shot="$build/run-screenshot.png"
  (while kill -0 "${children[1]}" 2>/dev/null; do
    "$build/zilt-screenshot" "$shot.new.png" >/dev/null 2>&1 && mv -f "$shot.new.png" "$shot"
    sleep 1
  done) &
  children+=($!)
  echo "run: $shot shows the private display $DISPLAY, renewed every second."
  echo "     Keys and the clipboard of that display, from another terminal:"
  echo "       DISPLAY=$DISPLAY xdotool key Return              (Enter in the popup)"
  echo "       DISPLAY=$DISPLAY xdotool key ctrl+alt+f          (the hotkey)"
  echo "       DISPLAY=$DISPLAY xdotool type github.com         (typing into the popup)"
  echo "       DISPLAY=$DISPLAY xclip -o -selection clipboard   (what was copied)"
fi
wait "${children[1]}"

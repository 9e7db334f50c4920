#!/usr/bin/env bash
# zilt-desktop beside a minimal GTK + WebKitGTK window: start-up, hotkey and
# memory, in a private session (D-Bus, gnome-keyring, Xvfb, fresh HOME).
# Usage: bench/desktop_bench.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
rounds=${2:-7}
cmake --build "$build" -j2 --target zilt-desktop zilt-cli desktop_bench desktop_baseline
# The session's services (portal, accessibility bus) are chatty on stderr; keep it aside.
log="$build/desktop_bench.log"
echo "desktop bench: $rounds rounds, about 20 s each; session output in $log"
# A private display even when one is set: other windows would skew the figures.
env -u DISPLAY "$root/scripts/with-session.sh" "$build/desktop_bench" \
  --app "$build/zilt-desktop" --baseline "$build/desktop_baseline" --cli "$build/zilt-cli" \
  --rounds "$rounds" 2>"$log" || { tail -20 "$log"; exit 1; }

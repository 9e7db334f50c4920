#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring
# (the real Secret Service) and, unless a display is set, a private Xvfb.
# Usage: scripts/with-session.sh COMMAND [ARGS...]
set -euo pipefail
if [ -z "${ZILT_IN_SESSION:-}" ]; then
  export ZILT_IN_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi

scratch=$(mktemp -d /tmp/zilt-session.XXXXXX)
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/home/.local/share"
export XDG_CONFIG_HOME="$scratch/home/.config" XDG_STATE_HOME="$scratch/home/.local/state"
export XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# Services the bus starts (dconf's writer) keep their data in this session too.
dbus-update-activation-environment HOME XDG_DATA_HOME XDG_CONFIG_HOME XDG_STATE_HOME XDG_RUNTIME_DIR

eval "$(printf 'zilt-test' | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL

xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  [ -n "${GNOME_KEYRING_PID:-}" ] && kill "$GNOME_KEYRING_PID" 2>/dev/null || true
  # The document portal, which the bus may start, mounts a file system in the runtime folder; it
  # outlives this script by a moment, so it is let go before the folder is removed.
  if mountpoint -q "$scratch/run/doc" 2>/dev/null; then
    fusermount3 -uz "$scratch/run/doc" 2>/dev/null || umount -l "$scratch/run/doc" 2>/dev/null || true
  fi
  rm -rf "$scratch" 2>/dev/null || true
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
  # Xvfb takes a free display itself and names it once it accepts clients: sessions started at
  # the same moment never share one, and nothing starts before the server is up.
  exec 4< <(exec Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp 2>/dev/null)
  xvfb_pid=$!
  read -r display <&4 || { echo "with-session: Xvfb did not start" >&2; exit 1; }
  exec 4<&-
  export DISPLAY=":$display"
fi

"$@"

#!/usr/bin/env bash
# A headless sway session (wlroots' headless backend, the pixman renderer,
# XWayland) with its own D-Bus session, a private bus standing in for the
# system bus, and an unlocked gnome-keyring, run as an
# unprivileged user because sway refuses root. For the Wayland end-to-end tests.
#
#   tests/wayland/sway-session.sh DIR PROGRAM
#
# Prints "ready" once sway and XWayland run, then keeps the session until its
# standard input closes. DIR (made here, owned by the user) holds the session:
# DIR/env has the NAME=value lines a command needs to join it (run it with
# `runuser -u zilt-sway -- env -i $(cat DIR/env) COMMAND`); Ctrl+Alt+F in sway
# runs `PROGRAM --show`.
set -euo pipefail
dir=$1 program=$2
user=zilt-sway

if [ "$(id -u)" -eq 0 ]; then
  id -u "$user" >/dev/null 2>&1 ||
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
  mkdir -p "$dir"
  chown "$user" "$dir"
  chmod 700 "$dir"
  exec runuser -u "$user" -- env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin ZILT_SWAY_INNER=1 "$0" "$@"
fi

if [ -z "${ZILT_SWAY_INNER:-}" ]; then
  echo "sway-session: run as root (it starts sway as the user $user)" >&2
  exit 2
fi
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  exec dbus-run-session -- "$0" "$@"
fi

export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_STATE_HOME="$HOME/.local/state"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
sway_pid="" system_bus_pid=""
cleanup() {
  for pid in $sway_pid $system_bus_pid ${GNOME_KEYRING_PID:-}; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
eval "$(printf 'zilt-test' | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL
# A private bus in place of the system bus, where a test's stand-in for logind runs.
system_bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1 --address="unix:dir=$XDG_RUNTIME_DIR")
system_bus_pid=${system_bus##*$'\n'}
export DBUS_SYSTEM_BUS_ADDRESS=${system_bus%%$'\n'*}

export WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1
export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway
cat >"$dir/sway.conf" <<CONF
output HEADLESS-1 resolution 1280x800 bg #3a4a5a solid_color
xwayland enable
focus_on_window_activation focus
bindsym Ctrl+Alt+f exec $program --show
# Commands run once XWayland is up: what joining the session needs, DISPLAY included.
exec env | grep -E '^(DISPLAY|WAYLAND_DISPLAY|SWAYSOCK|DBUS_SESSION_BUS_ADDRESS|DBUS_SYSTEM_BUS_ADDRESS|XDG_[A-Z_]+|HOME|GNOME_KEYRING_CONTROL|PATH)=' > "$dir/env.part" && mv "$dir/env.part" "$dir/env"
CONF

sway -c "$dir/sway.conf" >"$dir/sway.log" 2>&1 &
sway_pid=$!

for _ in $(seq 200); do
  [ -s "$dir/env" ] && break
  kill -0 "$sway_pid" 2>/dev/null || { echo "sway ended:" >&2; cat "$dir/sway.log" >&2; exit 1; }
  sleep 0.1
done
[ -s "$dir/env" ] || { echo "sway did not start:" >&2; cat "$dir/sway.log" >&2; exit 1; }
echo ready
cat >/dev/null || true

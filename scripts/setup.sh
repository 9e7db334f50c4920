#!/usr/bin/env bash
# Installs what building, running and testing need. Safe to run again: it
# only asks apt for packages that are missing and npm only when the lock changed.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config ccache
  libgtest-dev libgmock-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev bubblewrap xdg-dbus-proxy libayatana-appindicator3-dev libkeybinder-3.0-dev
  libsecret-1-dev nlohmann-json3-dev libsodium-dev libsoup-3.0-dev glib-networking libcurl4-openssl-dev libboost-dev libssl-dev
  libspng-dev zlib1g-dev libpng-dev libarchive-dev minisign
  xvfb xserver-xorg-core xserver-xorg-video-dummy xauth xdotool x11-utils x11-xserver-utils dbus dbus-x11 gnome-keyring libsecret-tools zbar-tools xclip copyq
  sway xwayland libgtk-layer-shell-dev wtype grim wl-clipboard
  oathtool chromium openssl curl python3
  libhiredis-dev redis-server haproxy
  at-spi2-core libatspi2.0-dev python3-gi gir1.2-atspi-2.0 firefox-esr
  xdg-desktop-portal gnome-settings-daemon-common dconf-service dconf-gsettings-backend
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js may come from elsewhere than Debian (the machine image ships Node 20 with
# its own npm); Debian's npm would conflict with it, so only add them when absent.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# One lock file for the UI and the phone simulator (npm workspaces).
stamp=node_modules/.zilt-lock-stamp
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  npm ci --no-audit --no-fund
  cp package-lock.json "$stamp"
fi

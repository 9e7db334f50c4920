#!/usr/bin/env bash
# Builds a release of zilt-desktop and packs its install folder:
#   dist/zilt-desktop-VERSION-linux-ARCH.tar.gz   (default)
#   dist/zilt-desktop_VERSION_ARCH.deb            (DEB=1: system-wide, never updates itself)
# Settings, from the environment (make passes its variables of the same names):
#   VERSION            semantic version to build (default: the project's)
#   UPDATE_PUBKEY      minisign public key(s) the program trusts: base64 of minisign.pub
#   UPDATE_PUBKEY_FILE or the path of a minisign.pub (one of the two is required)
#   UPDATE_ENDPOINT    feed URL template (default: the maker's update host)
#   RELAY_URL          built-in relay URL (default: the maker's relay)
#   BUILD_TYPE         CMake build type (default Release)
#   DIST_BUILD         build folder (default build-dist), DIST_DIR output folder (default dist)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

die() { echo "dist: $*" >&2; exit 2; }

project_version=$(sed -n 's/^project(zilt_desktop VERSION \([^ )]*\).*/\1/p' CMakeLists.txt)
version="${VERSION:-$project_version}"
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$ ]] || die "VERSION '$version' is not a semantic version"
relay_url="${RELAY_URL:-https://relay.vudiririzere.com}"
# The braces of the placeholder would end a ${VAR:-default} expansion early.
default_endpoint='https://updates.vudiririzere.com/desktop/{{target}}/latest.json'
endpoint="${UPDATE_ENDPOINT:-$default_endpoint}"
pubkey="${UPDATE_PUBKEY:-}"
if [ -z "$pubkey" ]; then
  [ -n "${UPDATE_PUBKEY_FILE:-}" ] || die "set UPDATE_PUBKEY_FILE=path/to/minisign.pub (or UPDATE_PUBKEY) to the release signer's public key"
  [ -r "$UPDATE_PUBKEY_FILE" ] || die "cannot read $UPDATE_PUBKEY_FILE"
  pubkey=$(base64 -w0 < "$UPDATE_PUBKEY_FILE")
fi
build="${DIST_BUILD:-build-dist}"
dist="${DIST_DIR:-dist}"
deb="${DEB:-0}"
self_update=ON
[ "$deb" = 1 ] && self_update=OFF

# Two releases built one after the other share every object that does not
# depend on the version or the feed settings.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1

[ -f ui/dist/index.html ] || npm run build --workspace ui
cmake -S . -B "$build" -G Ninja -Wno-dev \
  -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" \
  -DZILT_RELEASE=ON -DZILT_SELF_UPDATE="$self_update" \
  -DZILT_VERSION="$version" -DZILT_RELAY_URL="$relay_url" \
  -DZILT_UPDATE_ENDPOINT="$endpoint" -DZILT_UPDATE_PUBKEY="$pubkey" >/dev/null
cmake --build "$build" --target zilt-desktop
mkdir -p "$dist"

if [ "$deb" = 1 ]; then
  # cpack stages its files beside the package; only the package goes to dist/.
  rm -rf "$build/cpack"
  (cd "$build" && cpack -G DEB -B "$build/cpack" >/dev/null)
  for package in "$build"/cpack/zilt-desktop_"$version"_*.deb; do
    mv "$package" "$dist/"
    echo "$dist/$(basename "$package")"
  done
  exit 0
fi

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage/zilt-desktop" --strip >/dev/null
out="$dist/zilt-desktop-$version-linux-$(uname -m).tar.gz"
tar -C "$stage" --owner=0 --group=0 --numeric-owner --sort=name -czf "$out" zilt-desktop
echo "$out"

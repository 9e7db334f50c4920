#!/usr/bin/env bash
# Signs a release archive with minisign and writes the feed's latest.json
# beside it.
#   scripts/sign-release.sh -s SECRET_KEY -u BASE_URL [-n NOTES] dist/zilt-desktop-1.0.1-linux-x86_64.tar.gz
# BASE_URL is where the archive will be served from (the archive's name is
# appended). The signature is prehashed, and its trusted comment names the
# version and the platform ("version:1.0.1 target:linux arch:x86_64"): the
# program refuses a signature made for another version than the feed announces
# or for another platform. Put latest.json at /desktop/linux/latest.json of the
# update host.
set -euo pipefail

usage() { echo "usage: $0 -s SECRET_KEY -u BASE_URL [-n NOTES] ARCHIVE" >&2; exit 2; }
seckey="" base="" notes=""
while getopts "s:u:n:" opt; do
  case $opt in
    s) seckey=$OPTARG ;;
    u) base=$OPTARG ;;
    n) notes=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 1 ] && [ -n "$seckey" ] && [ -n "$base" ] || usage
archive=$1
name=$(basename "$archive")
[[ "$name" =~ ^zilt-desktop-(.+)-linux-([A-Za-z0-9_]+)\.tar\.gz$ ]] || {
  echo "sign-release: $name is not named zilt-desktop-VERSION-linux-ARCH.tar.gz" >&2; exit 2; }
version=${BASH_REMATCH[1]}
arch=${BASH_REMATCH[2]}

minisign -S -s "$seckey" -m "$archive" -x "$archive.minisig" \
  -c "zilt-desktop release signature" -t "file:$name version:$version target:linux arch:$arch" >/dev/null

json_text() {  # a JSON string literal
  local s=${1//\\/\\\\}
  s=${s//\"/\\\"}
  s=${s//$'\n'/\\n}
  s=${s//$'\t'/\\t}
  printf '"%s"' "$s"
}
signature=$(base64 -w0 < "$archive.minisig")
manifest="$(dirname "$archive")/latest.json"
{
  printf '{"version":%s,' "$(json_text "$version")"
  printf '"notes":%s,' "$(json_text "$notes")"
  printf '"pub_date":%s,' "$(json_text "$(date -u +%Y-%m-%dT%H:%M:%SZ)")"
  printf '"platforms":{%s:{"url":%s,"signature":%s}}}\n' "$(json_text "linux-$arch")" \
    "$(json_text "${base%/}/$name")" "$(json_text "$signature")"
} > "$manifest"
echo "$manifest"

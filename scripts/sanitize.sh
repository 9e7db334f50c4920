#!/usr/bin/env bash
# The native unit tests and the relay server's tests once more under
# AddressSanitizer + UndefinedBehaviorSanitizer and once under ThreadSanitizer,
# each in its own build folder (ccache keeps rebuilds cheap).
# Usage: scripts/sanitize.sh [address|thread ...]
set -euo pipefail
cd "$(dirname "$0")/.."
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(address thread)
werror=OFF
[ -n "${CI:-}" ] && werror=ON
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp"
status=0
for kind in "${kinds[@]}"; do
  dir=build-$kind
  echo "== $kind sanitizer: building $dir"
  cmake -S . -B "$dir" -G Ninja -DZILT_SANITIZE="$kind" -DZILT_WERROR=$werror >/dev/null
  cmake --build "$dir" --target zilt_unit_tests zilt_relay_tests zilt-relay
  echo "== $kind sanitizer: native unit tests"
  "$dir/tests/zilt_unit_tests" --gtest_brief=1 || status=1
  echo "== $kind sanitizer: relay server tests"
  "$dir/relay_server/zilt_relay_tests" --gtest_brief=1 || status=1
done
exit $status

#!/usr/bin/env bash
# The native unit tests and the relay server's tests once more under
# AddressSanitizer + UndefinedBehaviorSanitizer and once under ThreadSanitizer,
# each in its own build folder (ccache keeps rebuilds cheap). `make test` runs
# both; name one to run it alone.
# Usage: scripts/sanitize.sh [address|thread ...]
set -euo pipefail
cd "$(dirname "$0")/.."
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(address thread)
# Other work trees of this project share the compiler cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp"
status=0
for kind in "${kinds[@]}"; do
  dir=build-$kind
  start=$SECONDS
  echo "== $kind sanitizer: building $dir"
  # Unoptimised with line tables only: instrumented template-heavy code compiles about four times
  # faster than at -O2 -g, and reports still name file and line. Warnings are the main build's
  # to check (as errors in CI); instrumentation adds false ones of its own.
  cmake -S . -B "$dir" -G Ninja -DZILT_SANITIZE="$kind" -DZILT_WERROR=OFF -DCMAKE_BUILD_TYPE=Sanitize \
    -DCMAKE_C_FLAGS_SANITIZE="-O0 -g1" -DCMAKE_CXX_FLAGS_SANITIZE="-O0 -g1" >/dev/null
  cmake --build "$dir" -j"${ZILT_JOBS:-2}" --target zilt_unit_tests zilt_relay_tests zilt-relay
  run=()
  # TSan's runtime cannot map its shadow memory under the widest address-space
  # randomisation some kernels use; without randomisation it always can.
  if [ "$kind" = thread ] && setarch "$(uname -m)" -R true 2>/dev/null; then
    run=(setarch "$(uname -m)" -R)
  fi
  echo "== $kind sanitizer: native unit tests"
  "${run[@]}" "$dir/tests/zilt_unit_tests" --gtest_brief=1 || status=1
  echo "== $kind sanitizer: relay server tests"
  "${run[@]}" "$dir/relay_server/zilt_relay_tests" --gtest_brief=1 || status=1
  if command -v redis-server >/dev/null; then
    # The slot routing, redirects, shard wake-ups and network ledgers on a local cluster of six.
    echo "== $kind sanitizer: relay server tests on a Redis Cluster"
    ZILT_RELAY_TEST_STORE=redis-cluster "${run[@]}" "$dir/relay_server/zilt_relay_tests" --gtest_brief=1 \
      --gtest_filter='ClusterTopologyTest.*:TwoInstancesTest.*:*Share*:HeldListingTest.*:HeldReceiveTest.*:RateLimitTest.*' || status=1
  fi
  echo "== $kind sanitizer: $((SECONDS - start)) s"
done
exit $status

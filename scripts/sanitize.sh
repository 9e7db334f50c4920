#!/usr/bin/env bash
# The tests labelled unit, relay and cluster (ctest) once more under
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
  run=()
  # TSan's runtime cannot map its shadow memory under the widest address-space
  # randomisation some kernels use; without randomisation it always can. The build
  # runs the tests too (to list them for ctest).
  if [ "$kind" = thread ] && setarch "$(uname -m)" -R true 2>/dev/null; then
    run=(setarch "$(uname -m)" -R)
  fi
  "${run[@]}" cmake --build "$dir" -j"${ZILT_JOBS:-2}" --target zilt_check_tests
  # The cluster pass keeps, in sanitizer builds, to the slot routing, redirects, shard
  # wake-ups and network ledgers (relay_server/CMakeLists.txt).
  echo "== $kind sanitizer: native unit tests, relay tests on the memory store and on a Redis Cluster"
  "${run[@]}" ctest --test-dir "$dir" -L '^(unit|relay|cluster)$' --no-tests=error --output-on-failure \
    -j"${ZILT_JOBS:-2}" --timeout 600 || status=1
  echo "== $kind sanitizer: $((SECONDS - start)) s"
done
exit $status

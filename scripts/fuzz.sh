#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) in build-fuzz/ and runs each one.
# `make test` runs the smoke.
#   scripts/fuzz.sh            a short smoke run per target over the saved corpus (CI)
#   FUZZ_SECONDS=600 scripts/fuzz.sh   a long run; new inputs are added to the corpus
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${FUZZ_BUILD:-build-fuzz}
SECONDS_PER_TARGET=${FUZZ_SECONDS:-15}
JOBS=${FUZZ_JOBS:-2}

if [ ! -f "$BUILD/build.ninja" ]; then
  # libFuzzer's recommended flags: -O1 with line tables keeps the instrumented build quick and the
  # reports readable.
  cmake -S . -B "$BUILD" -G Ninja -DZILT_FUZZ=ON -DZILT_DESKTOP=OFF -DCMAKE_BUILD_TYPE=Fuzz \
    -DCMAKE_C_FLAGS_FUZZ="-O1 -gline-tables-only -fno-omit-frame-pointer" \
    -DCMAKE_CXX_FLAGS_FUZZ="-O1 -gline-tables-only -fno-omit-frame-pointer" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
fi
targets=(relay_request_fuzz relay_answer_fuzz command_args_fuzz)
ninja -C "$BUILD" -j"$JOBS" "${targets[@]}"

status=0
for t in "${targets[@]}"; do
  corpus=tests/fuzz/corpus/${t%_fuzz}
  mkdir -p "$corpus"
  work=$(mktemp -d)
  echo "== $t: ${SECONDS_PER_TARGET} s over $corpus"
  # New finds go to a scratch folder in smoke runs so CI leaves the tree unchanged.
  if [ "${FUZZ_SECONDS:-}" ]; then out=$corpus; else out=$work; fi
  if ! "$BUILD/tests/fuzz/$t" -max_total_time="$SECONDS_PER_TARGET" -max_len=70000 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$work/" "$out" "$corpus" 2>"$work/log"; then
    status=1
    tail -40 "$work/log"
    echo "$t failed; crash input kept in $work" >&2
    continue
  fi
  grep -E "stat::number_of_executed_units|stat::peak_rss_mb|cov:" "$work/log" | tail -3
  rm -rf "$work"
done
exit $status

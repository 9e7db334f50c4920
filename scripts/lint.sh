#!/usr/bin/env bash
# The project's own checks, before any test: C++ formatting, the TypeScript
# compiler over every program, ESLint (with the protocol layer's import boundary).
set -euo pipefail
cd "$(dirname "$0")/.."
status=0

echo "== clang-format"
mapfile -t sources < <(git ls-files '*.cpp' '*.hpp')
clang-format --dry-run --Werror "${sources[@]}" || status=1

echo "== tsc"
for project in ui phone bench; do
  npx tsc --noEmit -p "$project" || { echo "tsc: $project has type errors"; status=1; }
done

echo "== eslint"
npx eslint --max-warnings 0 ui phone bench eslint.config.mjs || status=1

exit $status

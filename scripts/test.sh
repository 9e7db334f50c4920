#!/usr/bin/env bash
# Every test: native (unit and against the real Secret Service and display),
# relay server, UI unit tests. Runs inside a private session.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
echo "== native and relay tests (ctest)"
scripts/with-session.sh ctest --test-dir build --output-on-failure -j2 --timeout 300 || status=1
echo "== UI and phone tests (vitest)"
scripts/with-session.sh npm test --workspaces --if-present || status=1
exit $status

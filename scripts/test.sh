#!/usr/bin/env bash
# Every check and test: the project's own checks (formatting, types, lint),
# native tests (unit, against the real Secret Service and display), the relay
# server's tests, the UI and phone tests inside a private session; then the
# native unit and relay tests again under ASan+UBSan and under TSan; a short
# run of each fuzz target over its saved corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
# A test that cannot run for want of a tool, a program or a display fails here
# instead of skipping itself: scripts/setup.sh installs everything they need.
export ZILT_REQUIRE_ALL=1
status=0
echo "== checks"
scripts/lint.sh || status=1
echo "== native and relay tests (ctest)"
scripts/with-session.sh ctest --test-dir build --output-on-failure -j2 --timeout 300 || status=1
echo "== UI and phone tests (vitest)"
scripts/with-session.sh npm test --workspaces --if-present || status=1
echo "== native unit and relay tests under sanitizers"
scripts/sanitize.sh address thread || status=1
echo "== fuzz targets, a short run over the saved corpus"
scripts/fuzz.sh || status=1
exit $status

#!/usr/bin/env bash
# Installs what is missing, builds, and runs every check: the host's lint
# (format and tidy), host tests (ctest), page units (Vitest), the web UI's
# lint and format checks, the real app end to end (WebKitWebDriver under
# Xvfb), every benchmark once in its quick form and a short fuzz run.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT/scripts/env.sh"
cd "$ROOT"
"$ROOT/scripts/install-deps.sh"
"$ROOT/scripts/build.sh"

status=0
echo "== host lint"
"$ROOT/scripts/lint-host.sh" || status=1
echo "== host tests"
ctest --test-dir build --output-on-failure -j"$(nproc)" || status=1
echo "== lint"
"$ROOT/scripts/lint.sh" || status=1
echo "== page unit tests"
(cd frontend && npx tsc --noEmit -p . && npx vitest run) || status=1
echo "== end-to-end tests"
"$ROOT/e2e/run.sh" || status=1
echo "== benchmarks (quick: each once, one round, no figure judged)"
"$ROOT/bench/run-all" --quick || status=1
echo "== fuzzing (short run)"
FUZZ_SECONDS="${FUZZ_SECONDS:-10}" "$ROOT/tests/fuzz/run.sh" || status=1
exit $status

#!/usr/bin/env bash
# Runs the end-to-end tests against an already built e2e binary: a private
# Xvfb display, then every e2e/tests/*.test.mjs under node's test runner
# (each test starts its own WebKitWebDriver and app).
#   e2e/run.sh [FILE...] [-- NODE_TEST_ARGS...]
#     FILE            only these test files (default: all of them)
#     NODE_TEST_ARGS  handed to node --test, e.g. --test-name-pattern='sign-in'
#   OSTRILON_BUILD_DIR  build folder (default: build, relative to the repo)
#   OSTRILON_E2E_JOBS   test files run at once (default 4)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${OSTRILON_BUILD_DIR:-build}"
[[ "$BUILD" = /* ]] || BUILD="$ROOT/$BUILD"
BIN="$BUILD/src/main/ostrilon-gui-e2e"
if [[ ! -x "$BIN" ]]; then
  echo "e2e: $BIN is not built" >&2
  exit 1
fi
for tool in Xvfb WebKitWebDriver node; do
  command -v "$tool" >/dev/null || { echo "e2e: $tool is missing" >&2; exit 1; }
done
mkdir -p "$ROOT/e2e/artifacts"

work="$(mktemp -d)"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
cleanup() { kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
for _ in $(seq 100); do
  [[ -s "$work/display" ]] && break
  sleep 0.1
done
[[ -s "$work/display" ]] || { echo "e2e: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
export OSTRILON_E2E_BINARY="$BIN"

tests=()
extra=()
while (($#)); do
  if [[ "$1" == -- ]]; then shift; extra=("$@"); break; fi
  tests+=("$(realpath "$1")")
  shift
done
cd "$ROOT"
shopt -s nullglob
((${#tests[@]})) || tests=(e2e/tests/*.test.mjs)
# A few apps at once: each is a host, a web and a network process.
node --test --test-concurrency="${OSTRILON_E2E_JOBS:-4}" "${extra[@]+"${extra[@]}"}" "${tests[@]}"

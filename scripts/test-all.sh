#!/usr/bin/env bash
# Installs what is missing, builds, and runs every check, one phase after the
# other: the host's lint (format and tidy), the host's build and tests (ctest),
# the web UI's lint and format checks, its type check, the page units (Vitest),
# the real app end to end (WebKitWebDriver under Xvfb), every benchmark once in
# its quick form (one round, no figure judged) and a short fuzz run.
#
# Each phase shows its progress, ends with one line "PASS" or "FAIL" and its
# time, and keeps its whole output in build/test-logs/PHASE.log; the run ends
# with a summary of the phases and, when one failed, the names of the failing
# tests. Exits non-zero when any phase failed.
#   FUZZ_SECONDS  run time per fuzz target (default 10)
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT/scripts/env.sh"
cd "$ROOT"
LOGS="$ROOT/build/test-logs"

"$ROOT/scripts/install-deps.sh" || exit 1
mkdir -p "$LOGS"
rm -f "$LOGS"/*.log

results=()
failed_logs=()

# phase NAME [--show REGEX] COMMAND...
# Runs COMMAND with its output in build/test-logs/NAME.log. Without --show the
# output goes to the screen as well; with it, only the lines that match REGEX
# (a phase's progress: one line per test or file).
phase() {
  local name="$1" show=""
  shift
  if [[ "${1:-}" == --show ]]; then
    show="$2"
    shift 2
  fi
  local log="$LOGS/${name// /-}.log" start=$SECONDS rc
  echo "== $name"
  if [[ -n "$show" ]]; then
    "$@" >"$log" 2>&1 < /dev/null &
    local job=$!
    tail -n +1 -F --pid="$job" "$log" 2>/dev/null | grep --line-buffered -E "$show"
    wait "$job"
    rc=$?
  else
    "$@" 2>&1 < /dev/null | tee "$log"
    rc=${PIPESTATUS[0]}
  fi
  local verdict=PASS
  ((rc == 0)) || { verdict=FAIL; failed_logs+=("$name|$log"); }
  local line
  line="$(printf '%-24s %s  %4ds' "$name" "$verdict" $((SECONDS - start)))"
  echo "$line"
  results+=("$line")
}

# The names of the failing tests in a phase's log, as each runner reports them.
failing_tests() {
  sed 's/\x1b\[[0-9;]*m//g' "$1" | grep -E \
    -e '^not ok [0-9]+ - ' \
    -e '^ *[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Subprocess aborted|Exception)\)' \
    -e '^ FAIL  ' \
    -e '\([0-9]+,[0-9]+\): error TS' \
    -e '^[^ ].*\.(tsx?|mjs|js):[0-9]+:[0-9]+ - error ' \
    -e '^/.*\.(tsx?|mjs|js)$' \
    -e '^\[warn\] ' \
    -e '^lint: ' \
    -e '^fuzz: ' \
    -e '(warning|error): .*\[[a-z]+-[a-z-]+\]$' |
    sed -E 's/^not ok [0-9]+ - /not ok: /' | sort -u | head -n 40
}

host_build_and_tests() {
  "$ROOT/scripts/build.sh" && ctest --test-dir build --output-on-failure -j"$(nproc)"
}
type_check() { (cd frontend && npx tsc --noEmit -p .); }
page_tests() { (cd frontend && npx vitest run); }

# One line each; a new phase is one more line here.
phase "host build and tests" --show '^\[[0-9]+/[0-9]+\] |ninja: |tests passed|tests failed|\(Failed|\*\*\*|error:' host_build_and_tests
phase "host lint" "$ROOT/scripts/lint-host.sh"
phase "web lint" "$ROOT/scripts/lint.sh"
phase "type check" type_check
phase "page tests" --show '✓|×|FAIL|Test Files|Tests ' page_tests
phase "e2e" --show '^(not )?ok [0-9]+ - |^# progress: |^# (pass|fail|cancelled) ' "$ROOT/e2e/run.sh"
phase "benchmarks (quick)" "$ROOT/bench/run-all" --quick
phase "fuzz" env FUZZ_SECONDS="${FUZZ_SECONDS:-10}" "$ROOT/tests/fuzz/run.sh"

echo
echo "== summary"
printf '%s\n' "${results[@]}"
if ((${#failed_logs[@]})); then
  for entry in "${failed_logs[@]}"; do
    name="${entry%%|*}"
    log="${entry#*|}"
    echo
    echo "-- $name failed (whole output: ${log#"$ROOT/"})"
    names="$(failing_tests "$log")"
    if [[ -n "$names" ]]; then
      printf '%s\n' "$names"
    else
      tail -n 15 "$log"
    fi
  done
  exit 1
fi
echo "all phases passed"

#!/usr/bin/env bash
# Checks the web UI's rules that tools hold: ESLint (import zones between the
# subsystem folders, no import cycles, folders entered by their files, no
# inline style objects) and Prettier's formatting.
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT/frontend"
status=0
echo "== eslint"
npx eslint . || status=1
echo "== prettier"
npx prettier --check . || status=1
exit $status

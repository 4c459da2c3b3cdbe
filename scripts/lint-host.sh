#!/usr/bin/env bash
# The host's lint step: formatting by .clang-format and the .clang-tidy subset
# (the web UI has its own: scripts/lint.sh).
#   scripts/lint-host.sh       every tracked C++ file (tidy: src/ and tools/)
#   scripts/lint-host.sh FILE... only these files
# clang-tidy reads build/compile_commands.json, so build first
# (scripts/build.sh). Exits non-zero when either check finds something.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
BUILD="${OSTRILON_BUILD_DIR:-build}"
for tool in clang-format clang-tidy; do
  command -v "$tool" >/dev/null || { echo "lint: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

if (($#)); then
  files=("$@")
else
  mapfile -t files < <(git ls-files '*.cpp' '*.hpp' | grep -E '^(src|tests|tools|bench)/')
fi

status=0
echo "== clang-format"
unformatted=()
for f in "${files[@]}"; do
  [[ "$f" == *.cpp || "$f" == *.hpp ]] || continue
  clang-format --dry-run --Werror --style=file "$f" >/dev/null 2>&1 || unformatted+=("$f")
done
if ((${#unformatted[@]})); then
  printf 'lint: not formatted (clang-format -i FILE): %s\n' "${unformatted[@]}" >&2
  status=1
fi

echo "== clang-tidy"
[[ -f "$BUILD/compile_commands.json" ]] || { echo "lint: $BUILD/compile_commands.json is missing; build first" >&2; exit 1; }
tidy=()
for f in "${files[@]}"; do
  [[ "$f" =~ ^(src|tools)/.*\.cpp$ ]] && tidy+=("$f")
done
# clang 14 does not announce the coroutine support asio needs; tell it. Each file
# says when it is through (on stderr), so the minute this takes is not a silent one.
tidy_one() {
  local out
  out="$(clang-tidy -p "$BUILD" --quiet \
    --extra-arg=-DASIO_HAS_CO_AWAIT=1 --extra-arg=-DASIO_HAS_STD_COROUTINE=1 "$1" 2>/dev/null)" || true
  printf '%s\n' "$out"
  echo "  tidy: $1" >&2
}
export -f tidy_one
export BUILD
if ((${#tidy[@]})); then
  echo "   ${#tidy[@]} files, $(nproc) at once"
  if ! printf '%s\n' "${tidy[@]}" | xargs -P"$(nproc)" -I{} bash -c 'tidy_one "$1"' _ {} |
      { ! grep -E -A3 '(warning|error):'; }; then
    status=1
  fi
fi
exit $status

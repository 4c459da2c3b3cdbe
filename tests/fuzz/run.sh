#!/usr/bin/env bash
# Builds every tests/fuzz/*_fuzz.cpp as a libFuzzer target (clang, with the
# address and undefined-behaviour sanitizers) and runs each for a short
# while. A target names the framework sources it needs on a line
#   // fuzz-sources: src/framework/a.cpp src/framework/b.cpp
#   FUZZ_SECONDS  run time per target (default 15)
#   FUZZ_OUT      where binaries and corpora go (default build-fuzz)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
SECONDS_EACH="${FUZZ_SECONDS:-15}"
OUT="${FUZZ_OUT:-$ROOT/build-fuzz}"
mkdir -p "$OUT"
command -v clang++ >/dev/null || { echo "fuzz: clang++ is missing" >&2; exit 1; }

CXXFLAGS=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
          -DASIO_STANDALONE -DASIO_NO_DEPRECATED -I"$ROOT/src")
LIBS=($(pkg-config --cflags --libs libbrotlidec libbrotlienc libcurl) -lpthread)

status=0
for target in "$ROOT"/tests/fuzz/*_fuzz.cpp; do
  name="$(basename "$target" .cpp)"
  sources=()
  while read -r src; do
    [[ -n "$src" ]] && sources+=("$ROOT/$src")
  done < <(sed -n 's|^// fuzz-sources:||p' "$target" | tr ' ' '\n')
  echo "== $name (${sources[*]#"$ROOT/"})"
  if ! clang++ "${CXXFLAGS[@]}" "$target" "${sources[@]}" -o "$OUT/$name" "${LIBS[@]}"; then
    echo "fuzz: $name did not build" >&2
    status=1
    continue
  fi
  corpus="$OUT/corpus/$name"
  mkdir -p "$corpus"
  seeds=()
  [[ -d "$ROOT/tests/fuzz/corpus/$name" ]] && seeds+=("$ROOT/tests/fuzz/corpus/$name")
  if ! (cd "$OUT" && "./$name" -max_total_time="$SECONDS_EACH" -print_final_stats=0 "$corpus" "${seeds[@]}" \
        >"$OUT/$name.log" 2>&1); then
    echo "fuzz: $name found a failure; see $OUT/$name.log and the crash-* file in $OUT" >&2
    tail -n 40 "$OUT/$name.log" >&2
    status=1
  else
    tail -n 1 "$OUT/$name.log"
  fi
done
exit $status

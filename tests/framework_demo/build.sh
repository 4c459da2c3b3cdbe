#!/usr/bin/env bash
# Builds the framework demo against a web folder: build.sh WEB_DIR OUT_DIR
# (the framework and the packer are compiled directly; no CMake needed).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
WEB="${1:?web folder}"; OUT="${2:?output folder}"
mkdir -p "$OUT"
PKG="$(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1 libbrotlidec libbrotlienc)"
g++ -std=c++20 -O1 "$ROOT/tools/asset_packer.cpp" -o "$OUT/asset-packer" $(pkg-config --cflags --libs libbrotlienc)
"$OUT/asset-packer" "$WEB" "$OUT/assets.bin" "$OUT/assets_index.cpp"
FW=()
for f in "$ROOT"/src/framework/*.cpp; do
  case "$f" in *http_*) continue ;; esac
  FW+=("$f")
done
g++ -std=c++20 -O1 -g -DFW_AUTOMATION=1 -DASIO_STANDALONE -DASIO_NO_DEPRECATED -I"$ROOT/src" \
  "$ROOT/tests/framework_demo/demo.cpp" "$OUT/assets_index.cpp" "${FW[@]}" -o "$OUT/fw-demo" $PKG -lpthread
echo "$OUT/fw-demo"

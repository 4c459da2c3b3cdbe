#!/usr/bin/env bash
# Installs the build into a fresh prefix as a desktop would see it, and checks
# the binary, the desktop file named after the application id, the themed
# icons and the icon containers of the icon list.
#   check.sh BUILD_DIR APP_ID
set -euo pipefail
build="$1"
app_id="$2"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "install: $*" >&2; exit 1; }
[[ -x "$prefix/bin/ostrilon-gui" ]] || fail "no bin/ostrilon-gui"
desktop="$prefix/share/applications/$app_id.desktop"
[[ -f "$desktop" ]] || fail "no $desktop"
grep -qx "Icon=$app_id" "$desktop" || fail "the desktop file names another icon"
grep -qx "StartupWMClass=$app_id" "$desktop" || fail "the desktop file names another window class"
exe="$(sed -n 's/^Exec=//p' "$desktop")"
[[ -x "$prefix/bin/$exe" ]] || fail "Exec=$exe is not the installed binary"
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$desktop"; fi
for size in 32x32 128x128 256x256; do
  png="$prefix/share/icons/hicolor/$size/apps/$app_id.png"
  [[ -f "$png" ]] || fail "no $png"
  file "$png" | grep -q "${size/x/ x }" || fail "$png is not $size"
done
[[ "$(head -c 4 "$build/icons/icon.icns")" == icns ]] || fail "icons/icon.icns is no ICNS file"
[[ "$(od -An -tx1 -N4 "$build/icons/icon.ico" | tr -d ' ')" == 00000100 ]] || fail "icons/icon.ico is no ICO file"
echo "installed as $app_id under a fresh prefix"

#!/usr/bin/env bash
# Installs what is missing, builds, and opens the app.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT/scripts/env.sh"
"$ROOT/scripts/install-deps.sh"
"$ROOT/scripts/build.sh" --target ostrilon-gui
exec "$ROOT/build/src/main/ostrilon-gui"

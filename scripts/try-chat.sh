#!/usr/bin/env bash
# Tries the whole chat on one machine: starts the fake chat service on 127.0.0.1:7890 (the
# app's "localhost" service environment; choose it in the settings) and opens the app. The
# service stops when the app closes. Sign in as demo / demo.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT/scripts/env.sh"
"$ROOT/scripts/install-deps.sh"
"$ROOT/scripts/build.sh" --target ostrilon-gui
node "$ROOT/e2e/fakes/chat-service.mjs" --port 7890 &
service=$!
trap 'kill "$service" 2>/dev/null || true' EXIT
"$ROOT/build/src/main/ostrilon-gui"

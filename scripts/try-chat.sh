#!/usr/bin/env bash
# Tries the whole chat on one machine: starts the fake chat service on 127.0.0.1:7890 (the
# app's "localhost" service environment; choose it in the settings) and opens the app. The
# service stops when the app closes. Its accounts, rooms and messages are kept in
# $XDG_DATA_HOME/ostrilon-try-chat/chat-service.json (~/.local/share by default), so the next
# try goes on where this one stopped. Sign in as demo / demo-chat.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT/scripts/env.sh"
PORT=7890
DATA="${XDG_DATA_HOME:-$HOME/.local/share}/ostrilon-try-chat/chat-service.json"

"$ROOT/scripts/install-deps.sh"
"$ROOT/scripts/build.sh" --target ostrilon-gui

log="$(mktemp)"
node "$ROOT/e2e/fakes/chat-service.mjs" --port "$PORT" --data "$DATA" >"$log" 2>&1 &
service=$!
trap 'kill "$service" 2>/dev/null || true; rm -f "$log"' EXIT
# The app opens only once the service answers on its port: a port held by another program
# stops here, before the app would talk to whatever holds it.
for _ in $(seq 100); do
  grep -q '^chat service on ' "$log" && break
  if ! kill -0 "$service" 2>/dev/null; then
    echo "try-chat: the chat service did not start:" >&2
    cat "$log" >&2
    exit 1
  fi
  sleep 0.1
done
grep -q '^chat service on ' "$log" || { echo "try-chat: the chat service did not start in time" >&2; exit 1; }
cat "$log"
echo "In the app: Settings (the gear, bottom left), Ostrilon API Environment \"Localhost (7890)\", Save & Reload."
"$ROOT/build/src/main/ostrilon-gui"

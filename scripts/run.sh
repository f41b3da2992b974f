#!/usr/bin/env bash
# Installs what is missing, builds, starts the local stand-in backend and runs
# PELTO. Without a display it starts a virtual one (Xvfb) with a VNC server on
# it, and says how to reach it (scripts/display.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PELTO_BUILD_DIR:-$root/build}
"$root/scripts/deps.sh"
source "$root/scripts/node.sh"
"$root/scripts/build.sh"

source "$root/scripts/display.sh"

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; stop_virtual_display; }
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then start_virtual_display; fi

backend_url=$(grep -E '^PELTO_BACKEND_URL:' "$build/CMakeCache.txt" | cut -d= -f2-)
case "$backend_url" in
  http://127.0.0.1:*|http://localhost:*)
    port=${backend_url##*:}
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "== a backend already answers on port $port; using it"
    else
      echo "== starting the local stand-in backend on $backend_url"
      "$build/bin/pelto-backend" --port "$port" &
      pids+=($!)
      for _ in $(seq 200); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.05; done
    fi
    ;;
  *) echo "== backend: $backend_url" ;;
esac

if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v dbus-run-session >/dev/null; then
  dbus-run-session -- "$build/bin/pelto"
else
  "$build/bin/pelto"
fi

#!/usr/bin/env bash
# Installs what is missing, builds, starts the local stand-in backend and runs
# PELTO. Without a display it starts a virtual one (Xvfb) and says so.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PELTO_BUILD_DIR:-$root/build}
"$root/scripts/deps.sh"
source "$root/scripts/node.sh"
"$root/scripts/build.sh"

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
  num=$(for n in $(seq 90 120); do [ -e /tmp/.X11-unix/X$n ] || { echo "$n"; break; }; done)
  echo "== no display: starting a virtual one (Xvfb :$num, 1920x1080) with openbox and a tray"
  Xvfb ":$num" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  export DISPLAY=":$num"
  for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  openbox --sm-disable >/dev/null 2>&1 &
  pids+=($!)
  trayer --edge top --align right --widthtype pixel --width 200 --height 32 >/dev/null 2>&1 &
  pids+=($!)
  echo "   connect a VNC viewer or take screenshots with: DISPLAY=:$num xwd -root"
fi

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

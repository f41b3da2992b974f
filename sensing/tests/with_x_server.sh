#!/usr/bin/env bash
# Runs a command against a private X server (Xvfb) with openbox as the
# window manager, then stops both.
#   with_x_server.sh WIDTHxHEIGHTxDEPTH COMMAND [ARG...]
set -euo pipefail
geometry=$1
shift

work=$(mktemp -d)
x_pid=
wm_pid=
cleanup() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "$x_pid" ] && kill "$x_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number to the pipe once
# it accepts connections (-noreset keeps RandR monitors when clients leave).
mkfifo "$work/display"
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 "$geometry" 3>"$work/display" 2>"$work/xvfb.log" &
x_pid=$!
read -r number <"$work/display" || true
if [ -z "${number:-}" ]; then
  echo "Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$number"
unset WAYLAND_DISPLAY

HOME=$work openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
# Wait until openbox manages the screen (it announces itself on the root window).
managed=
for _ in $(seq 400); do
  if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then managed=1; break; fi
  kill -0 "$wm_pid" 2>/dev/null || break
  sleep 0.05
done
if [ -z "$managed" ]; then
  echo "openbox did not start:" >&2
  cat "$work/openbox.log" >&2
  exit 1
fi

"$@"

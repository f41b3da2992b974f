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

# Openbox announces itself before it has finished starting, and a window
# mapped in that time can wait unmanaged until some later event wakes it.
# Map a window each round (which also wakes it) until openbox has given one
# of them the focus, then close them and wait until they are gone (openbox
# leaves the last closed window in _NET_ACTIVE_WINDOW).
active_window() {
  xprop -root _NET_ACTIVE_WINDOW 2>/dev/null | sed -n 's/.*window id # \(0x[0-9a-f]*\).*/\1/p'
}
is_probe() {
  [ -n "$1" ] && [ "$1" != 0x0 ] && xprop -id "$1" WM_CLASS 2>/dev/null | grep -q '"pelto-wm-probe"'
}
probes=()
focused=
for _ in $(seq 20); do
  xmessage -name pelto-wm-probe -title pelto-wm-probe ready >/dev/null 2>&1 &
  probes+=($!)
  for _ in $(seq 40); do
    if is_probe "$(active_window)"; then
      focused=1
      break 2
    fi
    sleep 0.05
  done
done
kill "${probes[@]}" 2>/dev/null || true
wait "${probes[@]}" 2>/dev/null || true
if [ -z "$focused" ]; then
  echo "openbox gave no new window the focus:" >&2
  cat "$work/openbox.log" >&2
  exit 1
fi
for _ in $(seq 400); do
  is_probe "$(active_window)" || break
  sleep 0.05
done

"$@"

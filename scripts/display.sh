# The virtual display of a machine without one, for scripts/run.sh: Xvfb with
# openbox and a tray. Sourced; start_virtual_display starts it and exports
# DISPLAY, stop_virtual_display ends what it started.

display_pids=()

start_virtual_display() {
  local num
  num=$(for n in $(seq 90 120); do [ -e /tmp/.X11-unix/X$n ] || { echo "$n"; break; }; done)
  echo "== no display: starting a virtual one (Xvfb :$num, 1920x1080) with openbox and a tray"
  Xvfb ":$num" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  display_pids+=($!)
  export DISPLAY=":$num"
  for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  openbox --sm-disable >/dev/null 2>&1 &
  display_pids+=($!)
  trayer --edge top --align right --widthtype pixel --width 200 --height 32 >/dev/null 2>&1 &
  display_pids+=($!)
  echo "   connect a VNC viewer or take screenshots with: DISPLAY=:$num xwd -root"
}

stop_virtual_display() {
  local p
  for p in "${display_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  display_pids=()
}

# The virtual display of a machine without one, for scripts/run.sh: Xvfb with
# openbox and a tray, and a VNC server on it that listens on 127.0.0.1 only,
# with a new random password each time in a file only the user can read
# (whoever else is on the machine could reach the port). Sourced;
# start_virtual_display starts it and exports DISPLAY, stop_virtual_display
# ends what it started.

display_pids=()
display_dir=

# Whether process $1 runs; if not, says that $2 did not start and shows its
# log $3.
display_alive() {
  kill -0 "$1" 2>/dev/null && return 0
  echo "$2 did not start:" >&2
  cat "$3" >&2
  return 1
}

start_virtual_display() {
  local num port password
  display_dir=$(mktemp -d "${TMPDIR:-/tmp}/pelto-display.XXXXXX")
  # Xvfb takes a free display number itself and writes it once it is ready.
  : >"$display_dir/display"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$display_dir/display" >"$display_dir/xvfb.log" 2>&1 &
  display_pids+=($!)
  until read -r num <"$display_dir/display"; do
    display_alive "${display_pids[0]}" Xvfb "$display_dir/xvfb.log" || return 1
    sleep 0.1
  done
  export DISPLAY=":$num"
  echo "== no display: started a virtual one (Xvfb :$num, 1920x1080) with openbox and a tray"
  openbox --sm-disable >/dev/null 2>&1 &
  display_pids+=($!)
  trayer --edge top --align right --widthtype pixel --width 200 --height 32 >/dev/null 2>&1 &
  display_pids+=($!)

  # VNC passwords are 8 characters; 6 random bytes make 8 in base64.
  password=$(head -c 6 /dev/urandom | base64)
  (umask 077 && printf '%s\n' "$password" >"$display_dir/vnc-password")
  # The first free port from 5900 on, which it names in a line PORT=number.
  x11vnc -display ":$num" -localhost -noipv6 -autoport 5900 -passwdfile "$display_dir/vnc-password" \
    -forever -shared -norc >"$display_dir/x11vnc.log" 2>&1 &
  display_pids+=($!)
  until port=$(sed -n 's/^PORT=\([0-9][0-9]*\)$/\1/p' "$display_dir/x11vnc.log") && [ -n "$port" ]; do
    display_alive "${display_pids[-1]}" "the VNC server" "$display_dir/x11vnc.log" || return 1
    sleep 0.1
  done
  echo "   to see it: a VNC server listens on 127.0.0.1:$port (this machine only); its password is in"
  echo "   $display_dir/vnc-password (only you can read it). From another machine:"
  echo "   ssh -L $port:127.0.0.1:$port $(id -un)@$(uname -n), then: vncviewer localhost::$port"
  echo "   or take screenshots with: DISPLAY=:$num xwd -root"
}

stop_virtual_display() {
  local p
  for p in "${display_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${display_pids[@]}"; do wait "$p" 2>/dev/null || true; done
  display_pids=()
  if [ -n "$display_dir" ]; then rm -rf "$display_dir"; fi
  display_dir=
}

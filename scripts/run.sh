#!/usr/bin/env bash
# Installs what is missing, builds, starts the local stand-in backend and runs
# PELTO. Without a display it starts a virtual one (Xvfb) with a VNC server on
# it, and says how to reach it (scripts/display.sh). However it ends (the
# program quits, or this script is stopped by a signal), it stops everything
# it started.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PELTO_BUILD_DIR:-$root/build}
source "$root/scripts/display.sh"

# The build, the stand-in and the program each run in a process group of
# their own (a session: the terminal's Ctrl+C reaches this script, which then
# stops them), with whatever they start in turn: the program's web and
# network processes, the session bus and what that starts.
groups=()
start_group() {
  setsid "$@" &
  groups+=($!)
}

# Whether a process of these groups still runs (a zombie has ended).
groups_run() {
  local f stat state group
  for f in /proc/[0-9]*/stat; do
    { read -r stat <"$f"; } 2>/dev/null || continue
    # After the name in parentheses: state, parent, group.
    stat=${stat##*) }
    state=${stat%% *}
    stat=${stat#* }
    stat=${stat#* }
    group=${stat%% *}
    [ "$state" != Z ] && [[ " ${groups[*]} " == *" $group "* ]] && return 0
  done
  return 1
}

# Asks every group to end, and makes them after 10 seconds.
stop_groups() {
  local g signal end
  [ ${#groups[@]} -gt 0 ] || return 0
  for signal in TERM KILL; do
    for g in "${groups[@]}"; do kill -s "$signal" -- "-$g" 2>/dev/null || true; done
    end=$((SECONDS + 10))
    while groups_run; do
      [ "$SECONDS" -lt "$end" ] || continue 2
      sleep 0.1
    done
    break
  done
  for g in "${groups[@]}"; do wait "$g" 2>/dev/null || true; done
  groups=()
}

# Runs a command in a group of its own until it ends, then stops what is
# left of the groups (what it started, and any other); its exit status.
run_in_group() {
  local status=0
  start_group "$@"
  # A signal ends this wait at once (a command in the foreground would hold
  # the trap back until it ended).
  wait "${groups[-1]}" || status=$?
  stop_groups
  return "$status"
}

cleanup() {
  stop_groups
  stop_virtual_display
}
# Ended by a signal: stops everything, then ends by that signal itself.
stopped_by() {
  trap - EXIT INT TERM HUP
  cleanup
  kill -s "$1" "$$"
  exit $((128 + $(kill -l "$1")))
}
trap cleanup EXIT
for signal in INT TERM HUP; do
  # shellcheck disable=SC2064 # the signal's name, now
  trap "stopped_by $signal" "$signal"
done

# In the foreground: sudo may ask for a password (a signal other than the
# terminal's then waits until it has ended).
"$root/scripts/deps.sh"
source "$root/scripts/node.sh"
run_in_group "$root/scripts/build.sh"

if [ -z "${DISPLAY:-}" ]; then start_virtual_display; fi

backend_url=$(grep -E '^PELTO_BACKEND_URL:' "$build/CMakeCache.txt" | cut -d= -f2-)
case "$backend_url" in
  http://127.0.0.1:*|http://localhost:*)
    port=${backend_url##*:}
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "== a backend already answers on port $port; using it"
    else
      echo "== starting the local stand-in backend on $backend_url"
      start_group "$build/bin/pelto-backend" --port "$port"
      for _ in $(seq 200); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.05; done
    fi
    ;;
  *) echo "== backend: $backend_url" ;;
esac

status=0
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v dbus-run-session >/dev/null; then
  run_in_group dbus-run-session -- "$build/bin/pelto" || status=$?
else
  run_in_group "$build/bin/pelto" || status=$?
fi
exit "$status"

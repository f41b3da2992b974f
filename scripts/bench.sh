#!/usr/bin/env bash
# Runs every benchmark of the program and prints one table: each figure of
# PELTO, an anchor measured in the same run (a bare WebKitGTK window loading
# the same built page, scrot for captures, the watcher alone in a process,
# plain once-a-second polling for window switches) and their ratio. Builds
# first (scripts/build.sh configures a new build).
#   bash scripts/bench.sh [--quick]
# --quick measures everything once and briefly (to see that it runs).
# Run it on an idle machine: the figures are times.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PELTO_BUILD_DIR:-$root/build}
source "$root/scripts/node.sh"
if [ ! -f "$build/CMakeCache.txt" ]; then "$root/scripts/build.sh"; fi
cmake --build "$build" --parallel "$(nproc)" >/dev/null
backend_url=$(sed -n 's/^PELTO_BACKEND_URL:[A-Z]*=//p' "$build/CMakeCache.txt")
export PELTO_BUILD_DIR=$build PELTO_BACKEND_URL=$backend_url PYTHONDONTWRITEBYTECODE=1
exec dbus-run-session -- python3 "$root/tests/bench/bench.py" "$@"

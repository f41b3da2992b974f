#!/usr/bin/env bash
# Starts the local stand-in backend in the foreground with its defaults
# (127.0.0.1:54321, data in $XDG_DATA_HOME/pelto-backend); extra arguments go
# to pelto-backend (see backend/README.md). It is ready when it prints
# "pelto-backend listening on http://…".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PELTO_BUILD_DIR:-$root/build}
bin="$build/bin/pelto-backend"
if [ ! -x "$bin" ]; then
  echo "pelto-backend is not built yet: run scripts/build.sh first" >&2
  exit 1
fi
exec "$bin" "$@"

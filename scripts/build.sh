#!/usr/bin/env bash
# Configures and builds everything into build/ (override with PELTO_BUILD_DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PELTO_BUILD_DIR:-$root/build}
source "$root/scripts/node.sh"
# The Node.js first on PATH (the project's own when deps.sh set one up) also
# runs the backend's Node tests.
node_arg=()
if command -v node >/dev/null 2>&1; then node_arg=(-DNODE_EXECUTABLE="$(command -v node)"); fi
cmake -S "$root" -B "$build" -G Ninja "${node_arg[@]}" "$@"
cmake --build "$build" --parallel "$(nproc)"

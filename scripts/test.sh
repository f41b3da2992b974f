#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (C++, page, end to end).
set -euo pipefail
start=$(date +%s)
stamp() { echo "== [$(( $(date +%s) - start ))s] $*"; }
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PELTO_BUILD_DIR:-$root/build}
stamp "installing what is missing"
"$root/scripts/deps.sh"
source "$root/scripts/node.sh"
stamp "building"
"$root/scripts/build.sh"
stamp "page tests (vitest)"
(cd "$root/web" && npx tsc --noEmit && npx vitest run)
stamp "native and end-to-end tests (ctest)"
cd "$build"
status=0
ctest --output-on-failure --parallel "$(nproc)" --timeout 600 || status=$?
stamp "done"
exit $status

#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (C++, page, end to end).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PELTO_BUILD_DIR:-$root/build}
"$root/scripts/deps.sh"
"$root/scripts/build.sh"
echo "== page tests (vitest)"
(cd "$root/web" && npx tsc --noEmit && npx vitest run)
echo "== native and end-to-end tests (ctest)"
cd "$build"
ctest --output-on-failure --parallel "$(nproc)" --timeout 600

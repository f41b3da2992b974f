#!/usr/bin/env bash
# Installs whatever PELTO needs that this Debian 12 machine lacks (apt and npm).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

mapfile -t wanted < <(grep -vE '^\s*(#|$)' "$here/packages.txt")
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js 20.19 or newer builds the page; Debian's own is older, so only a
# machine without any node gets it from apt.
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs npm); fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "== installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Page dependencies from the committed lock file.
if [ ! -d "$root/web/node_modules" ] || [ "$root/web/package-lock.json" -nt "$root/web/node_modules/.package-lock.json" ]; then
  echo "== npm ci (web)"
  (cd "$root/web" && npm ci --no-audit --no-fund)
fi
if [ -f "$root/backend/tests/package-lock.json" ] && \
   { [ ! -d "$root/backend/tests/node_modules" ] || [ "$root/backend/tests/package-lock.json" -nt "$root/backend/tests/node_modules/.package-lock.json" ]; }; then
  echo "== npm ci (backend tests)"
  (cd "$root/backend/tests" && npm ci --no-audit --no-fund)
fi

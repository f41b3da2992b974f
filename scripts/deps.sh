#!/usr/bin/env bash
# Installs whatever PELTO needs that this Debian 12 machine lacks (apt and npm),
# then checks that every program the tests, benchmarks and scripts run is
# there, and the fonts the program's own texts need.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
source "$here/node.sh"

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

mapfile -t wanted < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$here/packages.txt" | grep -v '^$')
# One query for them all (one that dpkg does not know is left out).
mapfile -t installed < <(dpkg-query -W -f='${Package} ${Status}\n' "${wanted[@]}" 2>/dev/null |
                         sed -n 's/ install ok installed$//p')
missing=()
for p in "${wanted[@]}"; do
  [[ " ${installed[*]} " == *" $p "* ]] || missing+=("$p")
done
# Without node or npm, Debian's own come first: the npm client then fetches a
# new enough Node.js below when Debian's is too old.
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs npm)
elif ! command -v npm >/dev/null 2>&1; then missing+=(npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "== installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  # Through env: sudo passes none of the caller's environment on.
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The page's tools need a newer Node.js than Debian 12's own (node.sh). The
# project's own is used only at the version node.sh names: one of another
# version, or one that does not run, is replaced. When the machine's own is new
# enough, it does without: a failed fetch then only says so.
found=$(node_found_version)
why=
if [ "$node_own" = "$node_version" ]; then :
elif [ -e "$node_dir" ] && [ -z "$node_own" ]; then
  why="the project's own Node.js in .tools/node does not run (a damaged or copied folder?): setting it aside and setting up Node.js $node_version from the npm registry in its place"
elif [ -n "$node_own" ]; then
  why="the project's own Node.js in .tools/node is $node_own: setting up Node.js $node_version from the npm registry in its place"
elif ! node_new_enough "$found"; then
  why="Node.js ${found:-(none)} is older than the page's tools need ($node_wanted): setting up Node.js $node_version from the npm registry in .tools/node, which the build and the tests use"
fi
if [ -n "$why" ]; then
  echo "== $why"
  if provide_node; then
    source "$here/node.sh"
  elif node_new_enough "$found"; then
    echo "Carrying on with this machine's Node.js $found, which is new enough; .tools/node stays off PATH (delete it, and no set-up replaces it)." >&2
  else
    exit 1
  fi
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

# Every program that a test, benchmark or script runs, before any of them runs.
python3 "$here/programs.py" --installed
# Korean (Hangul, Jamo and Hanja) and colour emoji, for the page beside its
# own font and for the tray menu.
fonts_missing=()
[ -n "$(fc-list ':charset=ac00 1100 4e00' family)" ] || fonts_missing+=("a Korean font with Hangul Jamo and Hanja")
[ -n "$(fc-list ':charset=1f534 1f7e2:color=true' family)" ] || fonts_missing+=("a colour emoji font")
if [ ${#fonts_missing[@]} -gt 0 ]; then
  printf 'missing font: %s\n' "${fonts_missing[@]}" >&2
  echo "Add the Debian package that has each to scripts/packages.txt." >&2
  exit 1
fi

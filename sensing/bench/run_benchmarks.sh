#!/usr/bin/env bash
# Runs the sensor benchmarks on Xvfb screens of 1920x1080 and 3840x2160,
# each showing a maximised page-like window.
#   run_benchmarks.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: run_benchmarks.sh BUILD_DIR}
bench=$build/sensing/bench/sensing_bench
probe=$build/sensing/tests/sensing_probe_window

for geometry in 1920x1080x24 3840x2160x24; do
  echo "== $geometry"
  NO_AT_BRIDGE=1 "$here/../tests/with_x_server.sh" "$geometry" bash -c '
    "$1" "보고서 초안 — 오늘의 메인 업무" PeltoBench --page &
    probe=$!
    "$2" sample 2000
    "$2" capture 15
    kill "$probe"
  ' _ "$probe" "$bench"
done

#!/usr/bin/env bash
# Runs the whole suite (scripts/test.sh) three times in a row while busy
# processes keep the machine loaded (one per core, or PELTO_STRESS_BUSY_PER_CORE
# per core), and reports each run's result and time. The suite must pass all
# three: no test may depend on timing. Not part of scripts/test.sh. Honours
# PELTO_BUILD_DIR like scripts/test.sh; each run's output goes to a log file
# (in PELTO_STRESS_LOG_DIR, else a new temporary folder).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=3
per_core=${PELTO_STRESS_BUSY_PER_CORE:-1}
if ! [[ "$per_core" =~ ^[1-9][0-9]*$ ]]; then
  echo "PELTO_STRESS_BUSY_PER_CORE must be a whole number of 1 or more, not '$per_core'" >&2
  exit 2
fi
logs=${PELTO_STRESS_LOG_DIR:-$(mktemp -d -t pelto-stress.XXXXXX)}
mkdir -p "$logs"

busy=()
stop_busy() {
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${busy[@]}"; do wait "$pid" 2>/dev/null; done
  busy=()
}
trap stop_busy EXIT
trap 'exit 130' INT TERM

for _ in $(seq $(($(nproc) * per_core))); do
  yes >/dev/null &
  busy+=("$!")
done
echo "== ${#busy[@]} busy processes, $per_core per core (PIDs ${busy[*]}); logs in $logs"

passed=0
results=()
for run in $(seq "$runs"); do
  log="$logs/run-$run.log"
  echo "== run $run of $runs (log: $log)"
  start=$(date +%s)
  bash "$root/scripts/test.sh" >"$log" 2>&1
  status=$?
  secs=$(( $(date +%s) - start ))
  if [ "$status" -eq 0 ]; then
    passed=$((passed + 1))
    result="passed"
  else
    result="FAILED (exit $status)"
    grep -E "^(FAIL|not ok)|tests failed|\(Failed\)|\(Timeout\)|[0-9]+ failed" "$log" | tail -n 20
  fi
  results+=("run $run: $result in $((secs / 60))m $((secs % 60))s")
  echo "== ${results[-1]}"
done

stop_busy
echo "== summary (busy processes per core: $per_core)"
printf '%s\n' "${results[@]}"
echo "$passed of $runs runs passed"
[ "$passed" -eq "$runs" ]

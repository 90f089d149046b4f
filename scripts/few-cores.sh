#!/usr/bin/env bash
# The suite as a small machine runs it: every run pinned to two cores, as a
# two-core CI machine or a contributor's laptop would give it, and the
# listener's tests pinned to one. Several runs go side by side, each on
# cores of its own, so that ten take the time of a few.
#
#   bash scripts/few-cores.sh [BUILD [SUITE_RUNS [LISTENER_RUNS]]]
#
# Defaults: build, 10 runs of the whole suite (scripts/run-tests.sh), 50 of
# the listener's tests. Prints each run's result and time; exits non-zero
# when any run failed, its log kept in BUILD/few-cores/.
set -uo pipefail
build="${1:-build}"
suite_runs="${2:-10}"
listener_runs="${3:-50}"
scripts="$(cd "$(dirname "$0")" && pwd)"
logs="$build/few-cores"
mkdir -p "$logs"

mapfile -t cores < <(taskset -cp $$ | sed 's/.*: //' | tr ',' '\n' |
  awk -F- '{ if (NF == 2) for (i = $1; i <= $2; ++i) print i; else print $1 }')
((${#cores[@]} >= 2)) || { echo "few-cores: needs at least two cores" >&2; exit 2; }
failed=0

# run_batch KIND COUNT WIDTH COMMAND...: COUNT runs of COMMAND, each pinned
# to WIDTH cores of its own, as many at once as there are such sets.
run_batch() {
  local kind="$1" count="$2" width="$3"
  shift 3
  local slots=$((${#cores[@]} / width)) started=0 passed=0
  while ((started < count)); do
    local pids=() names=()
    for ((slot = 0; slot < slots && started < count; ++slot, ++started)); do
      local set
      set="$(IFS=,; echo "${cores[*]:slot*width:width}")"
      local log="$logs/$kind-$((started + 1)).log"
      (
        start=$(date +%s)
        taskset -c "$set" "$@" >"$log" 2>&1
        rc=$?
        echo "rc=$rc seconds=$(($(date +%s) - start)) cores=$set" >>"$log"
        exit $rc
      ) &
      pids+=($!)
      names+=("$log")
    done
    for i in "${!pids[@]}"; do
      if wait "${pids[$i]}"; then
        passed=$((passed + 1))
        echo "$kind: pass ($(tail -1 "${names[$i]}"))"
      else
        failed=1
        echo "$kind: FAIL ($(tail -1 "${names[$i]}")), see ${names[$i]}"
      fi
    done
  done
  echo "$kind: $passed of $count passed"
}

# Each suite run has its own PostgreSQL cluster (run-tests.sh starts one).
if ((suite_runs > 0)); then
  run_batch suite "$suite_runs" 2 env -u QUILLMARK_TEST_PG_URL bash "$scripts/run-tests.sh" "$build"
fi
if ((listener_runs > 0)); then
  run_batch listener "$listener_runs" 1 "$build/bin/http_test" --gtest_filter='ListenerTest.*'
fi
exit $failed

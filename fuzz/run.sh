#!/usr/bin/env bash
# Builds the libFuzzer targets in build-fuzz (clang, ASan, UBSan) and runs
# each for SECONDS (default 60) on a work copy of its seed corpus in
# build-fuzz/corpus/<target>: the corpus in fuzz/corpus is never written.
# The targets run side by side. Prints per target the executions, the time
# and the work corpus's size; exits non-zero when any target reports a
# crash, a reference mismatch, a leak or a sanitizer finding, leaving the
# input in build-fuzz/artifacts/<target>/ and the log beside it.
#   bash fuzz/run.sh [SECONDS [TARGET...]]
set -euo pipefail
seconds="${1:-60}"
shift || true
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${FUZZ_BUILD:-$top/build-fuzz}"

if [[ ! -f "$build/build.ninja" ]]; then
  CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DQUILLMARK_FUZZ=ON \
    -DBUILD_TESTING=OFF -DQUILLMARK_BENCH=OFF -DQUILLMARK_WERROR=ON
fi
cmake --build "$build" -j "$(nproc)" --target fuzz_targets

targets=("$@")
if ((${#targets[@]} == 0)); then
  for dir in "$top"/fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

# Every report ends the run as a failure, leaks included.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_string_checks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

run_one() {
  local name="$1" work="$build/corpus/$1" artifacts="$build/artifacts/$1"
  mkdir -p "$work" "$artifacts"
  cp -n "$top/fuzz/corpus/$name"/* "$work"/ 2>/dev/null || true
  local start end rc=0
  start=$(date +%s)
  "$build/bin/fuzz_$name" -max_total_time="$seconds" -timeout=25 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$work" >"$build/artifacts/$name.log" 2>&1 || rc=$?
  end=$(date +%s)
  echo "$rc $((end - start))" >"$build/artifacts/$name.status"
}

for name in "${targets[@]}"; do
  [[ -x "$build/bin/fuzz_$name" ]] || { echo "fuzz: no target $name" >&2; exit 2; }
  run_one "$name" &
done
wait

failed=0
printf '%-18s %14s %8s %8s %10s\n' target executions seconds files bytes
for name in "${targets[@]}"; do
  log="$build/artifacts/$name.log"
  read -r rc took <"$build/artifacts/$name.status"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  files=$(find "$build/corpus/$name" -type f | wc -l)
  bytes=$(find "$build/corpus/$name" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}')
  printf '%-18s %14s %8s %8s %10s\n' "$name" "${runs:-?}" "$took" "$files" "$bytes"
  if [[ "$rc" != 0 ]] || grep -qE 'ERROR: (Address|Leak|Undefined)Sanitizer|runtime error:|check failed' "$log"; then
    failed=1
    echo "fuzz: $name failed (exit $rc); log $log" >&2
    grep -E 'ERROR|runtime error|check failed|SUMMARY|Test unit written' "$log" | head -20 >&2
  fi
done
exit "$failed"

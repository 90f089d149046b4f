#!/usr/bin/env bash
# Builds the GoogleTest suites with AddressSanitizer and UBSan in their own
# folder and runs them on SQLite and PostgreSQL (the "pg." tests), stopping
# at a sanitizer's first report. The browser suite stays on the normal build.
set -euo pipefail
build="${1:-build-sanitize}"
top="$(cd "$(dirname "$0")/.." && pwd)"

if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$top" -B "$build" -G Ninja -DQUILLMARK_SANITIZE=ON -DQUILLMARK_WERROR=ON \
        -DQUILLMARK_BENCH=OFF
fi
cmake --build "$build" -j "$(nproc)"

# Every report ends the program with a failure, leaks included.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_string_checks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
bash "$top/scripts/run-tests.sh" "$build" --exclude-regex 'browser_tests' 

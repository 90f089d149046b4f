#!/usr/bin/env bash
# Builds the HTTP server's, the web host's, the account rules' and the data
# layer's tests with ThreadSanitizer in their own folder and runs them on
# SQLite and PostgreSQL (the "pg." tests). Any report fails its test: no
# suppressions.
# The other programs are not built here: they share no threads worth the
# build's time.
set -euo pipefail
build="${1:-build-tsan}"
top="$(cd "$(dirname "$0")/.." && pwd)"
programs=(http_test web_unit_test web_test web_crash_test accounts_test data_test)

if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$top" -B "$build" -G Ninja -DQUILLMARK_TSAN=ON -DQUILLMARK_WERROR=ON \
        -DQUILLMARK_BENCH=OFF
fi
cmake --build "$build" -j "$(nproc)" --target "${programs[@]}"

# A report ends the program with a failure; the servers the tests start
# (quillmark serve) inherit the same options.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:exitcode=66"
labels="$(IFS='|'; echo "${programs[*]}")"
bash "$top/scripts/run-tests.sh" "$build" --label-regex "^($labels)\$"

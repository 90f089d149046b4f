#!/usr/bin/env bash
# Builds Release in its own folder (default build-release, or $1) and runs
# the benchmark programs, each beside the floor it measures in the same run,
# on SQLite and on PostgreSQL: the server QUILLMARK_BENCH_PG_URL names, else a
# throwaway cluster when PostgreSQL 15 is installed, else SQLite only; then
# the web host under load beside nginx (bench/host/run.sh; needs wrk and nginx).
# QUILLMARK_SOURCE names another source tree than the one holding this script.
set -euo pipefail
build="${1:-build-release}"
source_dir="${QUILLMARK_SOURCE:-$(cd "$(dirname "$0")/.." && pwd)}"

cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLMARK_BENCH=ON
cmake --build "$build" -j "$(nproc)" --target category_bench check_bench admin_bench history_bench \
  quillmark_cli quillmark_module hold_connections

if [[ -z "${QUILLMARK_BENCH_PG_URL:-}" && -x /usr/lib/postgresql/15/bin/initdb ]]; then
  QUILLMARK_PG_DIR="$(mktemp -d "${TMPDIR:-/tmp}/quillmark-pg.XXXXXX")"
  export QUILLMARK_PG_DIR
  trap 'bash "$source_dir/scripts/pg-cluster.sh" stop' EXIT
  QUILLMARK_BENCH_PG_URL="$(bash "$source_dir/scripts/pg-cluster.sh" start)"
  export QUILLMARK_BENCH_PG_URL
fi
echo "nproc: $(nproc)  PostgreSQL: ${QUILLMARK_BENCH_PG_URL:-none, SQLite only}"

echo "== category_bench"
"$build/bin/category_bench" --benchmark_min_time=1 --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true
echo "== check_bench"
"$build/bin/check_bench" --benchmark_min_time=1 --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true
echo "== admin_bench"
"$build/bin/admin_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
echo "== history_bench"
"$build/bin/history_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
echo "== host"
QUILLMARK_SOURCE="$source_dir" bash "$source_dir/bench/host/run.sh" "$build"

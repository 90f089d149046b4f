#!/usr/bin/env bash
# Runs every test of a build folder, on SQLite and (the "pg." tests) on
# PostgreSQL. Unless a server is named already, by QUILLMARK_TEST_PG_URL in
# the environment or given to cmake, a throwaway PostgreSQL cluster is
# started for the run and removed after it, however the run ends. Arguments
# after the build folder go to ctest.
set -euo pipefail
build="${1:-build}"
shift || true
scripts="$(cd "$(dirname "$0")" && pwd)"

configured_url=""
if [[ -f "$build/CMakeCache.txt" ]]; then
  configured_url="$(sed -n 's/^QUILLMARK_TEST_PG_URL:STRING=//p' "$build/CMakeCache.txt")"
fi

if [[ -z "${QUILLMARK_TEST_PG_URL:-}" && -z "$configured_url" ]]; then
  QUILLMARK_PG_DIR="$(mktemp -d "${TMPDIR:-/tmp}/quillmark-pg.XXXXXX")"
  export QUILLMARK_PG_DIR
  trap 'bash "$scripts/pg-cluster.sh" stop' EXIT
  QUILLMARK_TEST_PG_URL="$(bash "$scripts/pg-cluster.sh" start)"
  export QUILLMARK_TEST_PG_URL
  echo "run-tests: PostgreSQL test cluster at $QUILLMARK_TEST_PG_URL"
fi

ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"

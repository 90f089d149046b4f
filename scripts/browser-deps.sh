#!/usr/bin/env bash
# Installs the browser tests' npm packages (from the lockfile) when they are
# missing. With --run COMMAND..., then runs the command in tests/browser.
set -euo pipefail
dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/browser"
if [[ ! -d "$dir/node_modules/playwright-core" ]]; then
  (cd "$dir" && npm ci --no-audit --no-fund)
fi
if [[ "${1:-}" == "--run" ]]; then
  shift
  cd "$dir"
  exec "$@"
fi

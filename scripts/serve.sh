#!/usr/bin/env bash
# Creates the embedded site database on the first run, then serves it.
set -euo pipefail
bin="$1"
db="$2"
if [[ ! -f "$db" ]]; then
  "$bin" init --db "sqlite:$db"
fi
if "$bin" serve --help >/dev/null 2>&1; then
  exec "$bin" serve --db "sqlite:$db"
fi
echo "The site database is ready at $db. Serving the admin site arrives with the web host; until then drive the pages with: $bin call ClassSet --db sqlite:$db"

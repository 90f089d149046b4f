#!/usr/bin/env bash
# Creates the embedded site database on the first run, with a system
# administrator "admin" whose generated password is printed once, and
# demonstration data; then serves it. Settings come from the QUILLMARK_*
# environment variables (see `quillmark serve --help`).
set -euo pipefail
bin="$1"
db="$2"
if [[ ! -f "$db" ]]; then
  mkdir -p "$(dirname "$db")"
  "$bin" init --db "sqlite:$db" --admin admin --demo
  echo "Sign in at http://${QUILLMARK_LISTEN:-127.0.0.1:8080}/ as admin with the password above."
fi
exec "$bin" serve --db "sqlite:$db"

#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the site need, when
# missing (with --test, the tests' too; with --bench, the benchmark's).
# Runs apt-get through sudo when not root.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libsqlite3-dev libsodium-dev libboost-dev libpq-dev zlib1g-dev libjemalloc-dev
  libisal-dev libutf8proc-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcurl4-openssl-dev
  sqlite3
  dpkg-dev file
)
# --test: what the tests need too; --bench: the load tools of bench/host,
# for the benchmark only.
for flag in "$@"; do
  case "$flag" in
    --test)
      packages+=(postgresql chromium fonts-wqy-zenhei nodejs npm python3
                 clang libfuzzer-14-dev libclang-rt-14-dev)
      ;;
    --bench) packages+=(wrk nginx-light) ;;
    *) echo "install-deps: unknown option $flag (want --test or --bench)" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# Node and npm may come from another packaging than Debian's; accept any.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi
((${#missing[@]} == 0)) && exit 0

as_root=()
if [[ "$(id -u)" != 0 ]]; then
  command -v sudo >/dev/null || { echo "install-deps: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  as_root=(sudo)
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

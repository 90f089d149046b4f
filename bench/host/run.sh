#!/usr/bin/env bash
# The web host under load, beside nginx serving the same bytes (README.md
# beside this script says what each figure means and what it should be).
# Builds Release in its own folder (default build-release, or $1), makes a
# demo site on SQLite in a temporary folder, serves it on a free loopback
# port and measures:
#   1. 50 sign-in page loads while 5,000 idle half-sent requests from
#      127.0.1.1-127.0.1.50 are held open (bin/hold_connections);
#   2. wrk with 256 and 1,024 connections on /login and a signed-in /class;
#   3. nginx serving the /login body as a static file, with the same wrk runs;
# and the host's resident memory after each, the core count, and the number
# of lines the host logged. Then the host's goals, each beside its
# reference (goals.sh): /class of the 10,000-category tree of bench/trees/
# over HTTP beside the same page built in-process and beside nginx; the
# host's memory under 32 connections on the 30,000-category tree; the demo
# /class at 8 connections on SQLite and on PostgreSQL; and gzip. It
# measures and never fails on a figure; it fails only when it cannot run
# (no tools, no build, no site); PostgreSQL missing or failing is reported
# and skipped.
# QUILLMARK_SOURCE names another source tree than the one holding this
# script. The host's settings come from the environment (defaults below).
set -euo pipefail
build="${1:-build-release}"
here="$(cd "$(dirname "$0")" && pwd)"
source_dir="${QUILLMARK_SOURCE:-$(cd "$here/../.." && pwd)}"

for tool in wrk nginx curl gzip; do
  if ! command -v "$tool" >/dev/null; then
    echo "host bench: $tool is missing; install it with scripts/install-deps.sh --bench" >&2
    exit 1
  fi
done

cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLMARK_BENCH=ON \
  >/dev/null
cmake --build "$build" -j "$(nproc)" --target quillmark_cli quillmark_module hold_connections \
  page_time load_tree hold_pg_database
bin="$(cd "$build/bin" && pwd)"
trees="$source_dir/bench/trees"
load_at_start="$(cut -d' ' -f1-3 /proc/loadavg)"

# 5,000 held connections plus 1,024 from wrk, in the host and here.
nofile="$(ulimit -Hn)"
[[ "$nofile" == unlimited ]] && nofile=1048576
ulimit -n "$nofile"

# The new host's settings, at their defaults unless the caller sets them;
# a host that doesn't read them ignores them.
host_settings=(
  QUILLMARK_MAX_CONNECTIONS=10000
  QUILLMARK_MAX_CONNECTIONS_PER_ADDRESS=0
  QUILLMARK_HEADER_TIMEOUT=10
  QUILLMARK_QUEUE=1024
  QUILLMARK_KEEPALIVE_TIMEOUT=30
  QUILLMARK_STOP_TIMEOUT=10
)
shown_settings=()
for setting in "${host_settings[@]}"; do
  name="${setting%%=*}"
  export "$name=${!name:-${setting#*=}}"
  shown_settings+=("$name=${!name}")
done
shown_settings+=("QUILLMARK_WORKERS=${QUILLMARK_WORKERS:-(host default)}")
shown_settings+=("QUILLMARK_DB_POOL_SIZE=${QUILLMARK_DB_POOL_SIZE:-(host default)}")
pool_option=no
"$bin/quillmark" serve --help 2>&1 | grep -q -- --db-pool-size && pool_option=yes

held=5000
sources=50
loads=50
loads_at_once=5
wrk_seconds=10
wrk_threads=$(( ($(nproc) + 3) / 4 ))
((wrk_threads > 8)) && wrk_threads=8

work="$(mktemp -d "${TMPDIR:-/tmp}/quillmark-hostbench.XXXXXX")"
host_pid="" holder_pid="" nginx_pid="" sampler_pid=""
# The module beside the programs just built, whatever the user's registry
# names.
export QUILLMARK_REGISTRY="$work/registry"
source "$here/helpers.sh"
source "$here/goals.sh"

cleanup() {
  stop_process "$sampler_pid" 1
  stop_process "$holder_pid" 2
  stop_process "$nginx_pid" 5
  stop_process "$host_pid" $((QUILLMARK_STOP_TIMEOUT + 5))
  stop_pg
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The sites, all made before anything is measured: the demo site, and two
# holding the category trees.
password="$(make_site site "sqlite:$work/site.db")"
tree10_password="$(make_tree_site tree10 "$trees/tree_10000.csv")"
tree30_password="$(make_tree_site tree30 "$trees/tree_30000.csv")"

start_host "sqlite:$work/site.db" "$work/host.log"
cookie="$(sign_in "$password")"
curl -s -o "$work/login.html" "$base/login"

# 1. The idle attack.
"$bin/hold_connections" --target "${base#http://}" --connections "$held" \
  --source 127.0.1.1 --sources "$sources" --interval 3 --seconds 90 \
  >"$work/holder.out" 2>"$work/holder.err" &
holder_pid=$!
wait_for_line '^ready' "$work/holder.out" "$holder_pid"
sleep 1  # every held connection has reached the host
: >"$work/loads.txt"
for ((i = 0; i < loads; i += loads_at_once)); do
  batch=()
  for ((j = 0; j < loads_at_once && i + j < loads; j++)); do
    curl -s -o /dev/null --max-time 3 -w '%{http_code} %{time_total}\n' "$base/login" \
      >>"$work/loads.txt" 2>/dev/null &
    batch+=($!)
  done
  wait "${batch[@]}" || true
done
kill -USR1 "$holder_pid" 2>/dev/null || true
for _ in $(seq 1 20); do
  grep -q '^status' "$work/holder.out" && break
  sleep 0.1
done
attack_rss="$(rss_mib "$host_pid")"
stop_process "$holder_pid" 2
holder_pid=""

# 2 and 3. wrk on the host and on nginx.
nginx_dir="$work/nginx"
mkdir -p "$nginx_dir/www" "$nginx_dir/temp"
cp "$work/login.html" "$nginx_dir/www/login"
nginx_port="$(free_port)"
user_line=""
# Run as root, nginx would hand its workers to another user who cannot read
# the temporary folder; keep them as the one running the benchmark.
[[ "$(id -u)" == 0 ]] && user_line="user root;"
cat >"$nginx_dir/nginx.conf" <<EOF
$user_line
daemon off;
worker_processes auto;
worker_rlimit_nofile 65536;
pid $nginx_dir/nginx.pid;
error_log $nginx_dir/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  types { }
  default_type "text/html; charset=utf-8";
  client_body_temp_path $nginx_dir/temp/body;
  proxy_temp_path $nginx_dir/temp/proxy;
  fastcgi_temp_path $nginx_dir/temp/fastcgi;
  uwsgi_temp_path $nginx_dir/temp/uwsgi;
  scgi_temp_path $nginx_dir/temp/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $nginx_dir/www;
  }
}
EOF
nginx -p "$nginx_dir" -e "$nginx_dir/error.log" -c "$nginx_dir/nginx.conf" \
  >"$nginx_dir/stdout.log" 2>&1 &
nginx_pid=$!
nginx_url="http://127.0.0.1:$nginx_port/login"
for _ in $(seq 1 50); do
  curl -s -o /dev/null --max-time 1 "$nginx_url" && break
  sleep 0.1
done
nginx_serves=1
if ! cmp -s "$work/login.html" <(curl -s "$nginx_url"); then
  nginx_serves=0
  echo "host bench: nginx did not serve the page:" >&2
  cat "$nginx_dir/error.log" "$nginx_dir/stdout.log" >&2 || true
fi

# Each host run on /login beside nginx's with the same connections, so a
# change in the machine's other load between them moves the ratio little.
for conns in 256 1024; do
  wrk_run "host /login" "$base/login" "$conns" "$host_pid"
  if ((nginx_serves)); then wrk_run "nginx /login" "$nginx_url" "$conns" ""; fi
done
for conns in 256 1024; do
  wrk_run "host /class" "$base/class" "$conns" "$host_pid" "Cookie: qm_session=$cookie"
done
measure_sqlite_class "$cookie"

final_rss="$(rss_mib "$host_pid")"
stop_started=$(date +%s.%N)
stop_host
stop_seconds="$(awk -v a="$stop_started" -v b="$(date +%s.%N)" 'BEGIN {printf "%.1f", b - a}')"

# 6. The goals (goals.sh). nginx, idle since the /login runs, stays up for
# the tree page's reference.
measure_pg_class
measure_tree_page "$tree10_password" "$trees/tree_10000.csv" \
  "http://127.0.0.1:$nginx_port/class"
stop_process "$nginx_pid" 5
nginx_pid=""
measure_tree_memory "$tree30_password" "$trees/tree_30000.csv"

# The report.
answered="$(awk '$1 == 200' "$work/loads.txt" | wc -l)"
failed_kinds="$(awk '$1 != 200 {n[$1 == "000" ? "no answer" : $1]++}
  END {for (k in n) printf "%s%s: %d", (s++ ? ", " : ""), k, n[k]}' "$work/loads.txt")"
slowest_ok="$(awk '$1 == 200 {n++; if ($2 > m) m = $2}
  END {if (n) printf "%.3f s", m; else print "none"}' "$work/loads.txt")"
slowest_any="$(awk '$2 > m {m = $2} END {printf "%.3f", m}' "$work/loads.txt")"
holder_status="$(grep '^status' "$work/holder.out" | tail -1)"
[[ -n "$holder_status" ]] || holder_status="$(tail -1 "$work/holder.out")"

echo
commit="$(git -C "$source_dir" rev-parse --short HEAD 2>/dev/null || true)"
echo "== web host under load  $(date -u '+%Y-%m-%d %H:%M UTC')  nproc $(nproc)" \
  "${commit:+ commit $commit}"
echo "load average: $load_at_start at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end"
echo "host settings: ${shown_settings[*]}"
echo "the host's serve knows --db-pool-size: $pool_option"
echo "open-file limit: $nofile  wrk: $wrk_threads threads, ${wrk_seconds} s a run, timeout 2 s," \
  "one address"
echo
echo "1. idle attack: $held half-sent requests from 127.0.1.1-127.0.1.$sources," \
  "a header line every 3 s, reopened when closed"
printf '   held when the loads ended: %s of %s (most at once %s); opened %s, connects failed %s,' \
  "$(field open "$holder_status")" "$held" "$(field max_open "$holder_status")" \
  "$(field opened "$holder_status")" "$(field connect_failed "$holder_status")"
printf ' closed by the host %s\n' "$(field closed_by_host "$holder_status")"
printf '   sign-in page loads answered 200: %s of %s%s  (goal: all)\n' "$answered" "$loads" \
  "${failed_kinds:+; $failed_kinds}"
printf '   slowest answered: %s, slowest attempt: %s s  (goal: under 1 s; gives up at 3 s)\n' \
  "$slowest_ok" "$slowest_any"
printf '   host RSS: %s MiB\n' "$attack_rss"
echo
echo "2, 3. wrk  (goal: no socket errors, every answer 2xx, host within 2x of nginx)"
printf '   %-14s %6s %10s %8s %8s %8s %8s %9s %9s %9s %10s  %s\n' target conns 'req/s' connect \
  read write timeout non-2xx 'p50 ms' 'p99 ms' 'RSS MiB' statuses
declare -A rps_of
for run in "${runs[@]}"; do
  read -r what path conns _ <<<"$run"
  codes="$(field codes "$run")"
  rps="$(rps_of_run "$run")"
  rps_of["$what $path $conns"]="$rps"
  non2xx="$(tr ',' '\n' <<<"$codes" | awk -F: '$1 !~ /^2/ {n += $2} END {print n + 0}')"
  printf '   %-14s %6s %10s %8s %8s %8s %8s %9s %9s %9s %10s  %s\n' "$what $path" "$conns" "$rps" \
    "$(field connect "$run")" "$(field read "$run")" "$(field write "$run")" \
    "$(field timeout "$run")" "$non2xx" "$(ms p50_us "$run")" "$(ms p99_us "$run")" \
    "$(field rss "$run")" "$codes"
done
for conns in 256 1024; do
  host_rps="${rps_of["host /login $conns"]:-0}" nginx_rps="${rps_of["nginx /login $conns"]:-0}"
  awk -v h="$host_rps" -v n="$nginx_rps" -v c="$conns" 'BEGIN {
    if (n > 0) printf "   host / nginx on /login, %s connections: %.2f  (goal: 0.50 or more)\n",
                      c, h / n
    else printf "   host / nginx on /login, %s connections: no nginx figure\n", c }'
done
echo
printf '4. host RSS at the end: %s MiB; stopped %s s after SIGTERM\n' "$final_rss" "$stop_seconds"
printf '5. nproc: %s\n' "$(nproc)"
# Numbers stripped, so a line per request or per refused connection shows
# as one kind with a large count.
printf 'host log: %s lines; the commonest kinds:\n' "$(wc -l <"$work/host.log")"
sed 's/[0-9][0-9.]*/N/g' "$work/host.log" | sort | uniq -c | sort -rn | head -3 |
  awk '{n = $1; $1 = ""; printf "   %8d %s\n", n, substr($0, 2, 100)}'
echo
report_goals "${rps_of["sqlite /class 8"]:-}" "${rps_of["pg /class 8"]:-}"
for log in "$work"/host.*.log; do
  [[ -e "$log" ]] || continue
  name="${log##*/host.}"
  printf '   the %s host logged %s lines\n' "${name%.log}" "$(wc -l <"$log")"
done

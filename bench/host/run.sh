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
# of lines the host logged. It measures and never fails on a figure; it
# fails only when it cannot run (no tools, no build, no site).
# QUILLMARK_SOURCE names another source tree than the one holding this
# script. The host's settings come from the environment (defaults below).
set -euo pipefail
build="${1:-build-release}"
here="$(cd "$(dirname "$0")" && pwd)"
source_dir="${QUILLMARK_SOURCE:-$(cd "$here/../.." && pwd)}"

for tool in wrk nginx curl; do
  if ! command -v "$tool" >/dev/null; then
    echo "host bench: $tool is missing; install it with scripts/install-deps.sh --bench" >&2
    exit 1
  fi
done

cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLMARK_BENCH=ON \
  >/dev/null
cmake --build "$build" -j "$(nproc)" --target quillmark_cli quillmark_module hold_connections
bin="$(cd "$build/bin" && pwd)"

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

held=5000
sources=50
loads=50
loads_at_once=5
wrk_seconds=10
wrk_threads=$(( ($(nproc) + 3) / 4 ))
((wrk_threads > 8)) && wrk_threads=8

work="$(mktemp -d "${TMPDIR:-/tmp}/quillmark-hostbench.XXXXXX")"
host_pid="" holder_pid="" nginx_pid=""

# Stops a process we started: SIGTERM, then SIGKILL after $2 seconds.
stop_process() {
  local pid="$1" grace="$2"
  [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || true
  local waited=0
  while kill -0 "$pid" 2>/dev/null && ((waited < grace * 10)); do
    sleep 0.1
    waited=$((waited + 1))
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
cleanup() {
  stop_process "$holder_pid" 2
  stop_process "$nginx_pid" 5
  stop_process "$host_pid" $((QUILLMARK_STOP_TIMEOUT + 5))
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A port nothing listens on, below the range the kernel hands out to
# outgoing connections.
free_port() {
  local port
  for _ in $(seq 1 100); do
    port=$((20000 + RANDOM % 12000))
    if ! (: <"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  echo "host bench: no free port found" >&2
  return 1
}

rss_mib() {
  local kib
  kib="$(awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null)" || true
  if [[ -n "$kib" ]]; then awk -v k="$kib" 'BEGIN {printf "%.1f", k / 1024}'; else echo gone; fi
}

# The site and the host.
"$bin/quillmark" init --db "sqlite:$work/site.db" --admin bench --demo >"$work/init.txt" 2>&1
password="$(sed -n 's/.* with the password \([^ ]*\) (shown only this once.*/\1/p' \
  "$work/init.txt")"
if [[ -z "$password" ]]; then
  echo "host bench: init printed no password:" >&2
  cat "$work/init.txt" >&2
  exit 1
fi
port="$(free_port)"
base="http://127.0.0.1:$port"
"$bin/quillmark" serve --db "sqlite:$work/site.db" --listen "127.0.0.1:$port" \
  >/dev/null 2>"$work/host.log" &
host_pid=$!
for _ in $(seq 1 100); do
  curl -s -o /dev/null --max-time 1 "$base/login" && break
  if ! kill -0 "$host_pid" 2>/dev/null; then
    echo "host bench: the host exited:" >&2
    cat "$work/host.log" >&2
    exit 1
  fi
  sleep 0.1
done

code="$(curl -s -o /dev/null -D "$work/signin.headers" -w '%{http_code}' \
  -H "Origin: $base" --data-urlencode "username=bench" --data-urlencode "password=$password" \
  "$base/login")"
cookie="$(tr -d '\r' <"$work/signin.headers" |
  sed -n 's/^[Ss]et-[Cc]ookie: *qm_session=\([^;]*\).*/\1/p' | head -1)"
class_code="$(curl -s -o /dev/null -w '%{http_code}' -H "Cookie: qm_session=$cookie" \
  "$base/class")"
if [[ "$code" != 303 || -z "$cookie" || "$class_code" != 200 ]]; then
  echo "host bench: sign-in failed (POST /login $code, GET /class $class_code)" >&2
  exit 1
fi
curl -s -o "$work/login.html" "$base/login"

# 1. The idle attack.
"$bin/hold_connections" --target "127.0.0.1:$port" --connections "$held" \
  --source 127.0.1.1 --sources "$sources" --interval 3 --seconds 90 \
  >"$work/holder.out" 2>"$work/holder.err" &
holder_pid=$!
for _ in $(seq 1 300); do
  grep -q '^ready' "$work/holder.out" && break
  kill -0 "$holder_pid" 2>/dev/null || break
  sleep 0.1
done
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
# Appends to runs: "LABEL CONNECTIONS qm ... rss=MiB" (rss of PID, "-" for none).
runs=()
wrk_run() {  # label url connections pid [header]
  local out="$work/wrk.${#runs[@]}.txt"
  local extra=()
  [[ $# -ge 5 ]] && extra=(-H "$5")
  wrk -t "$wrk_threads" -c "$3" -d "${wrk_seconds}s" --timeout 2s \
    -s "$here/status_counts.lua" "${extra[@]}" "$2" >"$out" 2>&1 || true
  local line rss=-
  line="$(grep '^qm ' "$out" || true)"
  [[ -n "$line" ]] || line="qm requests=0 duration_us=1 codes=wrk-failed"
  if [[ -n "$4" ]]; then rss="$(rss_mib "$4")"; fi
  runs+=("$1 $3 $line rss=$rss")
  sleep 1  # let the closed connections settle
}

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
stop_process "$nginx_pid" 5
nginx_pid=""
for conns in 256 1024; do
  wrk_run "host /class" "$base/class" "$conns" "$host_pid" "Cookie: qm_session=$cookie"
done

final_rss="$(rss_mib "$host_pid")"
stop_started=$(date +%s.%N)
stop_process "$host_pid" $((QUILLMARK_STOP_TIMEOUT + 5))
stop_seconds="$(awk -v a="$stop_started" -v b="$(date +%s.%N)" 'BEGIN {printf "%.1f", b - a}')"
host_pid=""

# The report.
field() {  # name line
  sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<" $2"
}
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
echo "host settings: ${shown_settings[*]}"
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
ms() {  # name line: microseconds as milliseconds
  awk -v u="$(field "$1" "$2")" 'BEGIN {if (u == "") print "-"; else printf "%.1f", u / 1000}'
}
declare -A rps_of
for run in "${runs[@]}"; do
  read -r what path conns _ <<<"$run"
  requests="$(field requests "$run")"
  duration="$(field duration_us "$run")"
  codes="$(field codes "$run")"
  rps="$(awk -v r="$requests" -v d="$duration" 'BEGIN {printf "%.0f", r / (d / 1e6)}')"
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

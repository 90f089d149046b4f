# Sourced by bench/host/run.sh after helpers.sh: the measurements of the
# host's goals, each beside its reference in the same run (README.md beside
# this file lists them). Each measure_* function leaves its figures in
# goal_* variables and the runs in page_runs or runs; report_goals prints
# them. PostgreSQL trouble is reported and skipped, never fatal; a tree page
# that doesn't show its categories is (the figures would mean nothing).

tree_connections=32

# Whether the /class page in file $1 shows the tree of CSV file $2: the
# names of its first top-level category and of its last row.
shows_tree() {
  local name
  for name in "$(awk -F, 'NR > 1 && $2 == 0 {print $4; exit}' "$2")" \
    "$(tail -n 1 "$2" | cut -d, -f4)"; do
    [[ -n "$name" ]] && grep -qF -- "$name" "$1" || return 1
  done
}

# A SQLite site $work/NAME.db holding the category tree of CSV file $2 in
# place of the demo categories; prints the password.
make_tree_site() {  # name csv
  local password
  password="$(make_site "$1" "sqlite:$work/$1.db")" || return 1
  if ! "$bin/load_tree" --db "sqlite:$work/$1.db" --csv "$2" >"$work/$1.load" 2>&1; then
    echo "host bench: the tree $2 did not load:" >&2
    cat "$work/$1.load" >&2
    return 1
  fi
  echo "$password"
}

# GET $base/class into file $1 (headers in $1.headers) with the session
# cookie and any further header; prints "STATUS BODY-BYTES HEADER-BYTES".
fetch_class() {  # file cookie [header]
  local extra=()
  [[ $# -ge 3 ]] && extra=(-H "$3")
  curl -s -o "$1" -D "$1.headers" -w '%{http_code} %{size_download} %{size_header}' \
    -H "Cookie: qm_session=$2" "${extra[@]}" "$base/class"
}

# The page of the tree site must be the tree, or every figure below is of
# something else.
check_tree_page() {  # file csv status
  if [[ "$3" != 200 ]] || ! shows_tree "$1" "$2"; then
    echo "host bench: /class (status $3) does not show the categories of $2" >&2
    return 1
  fi
}

# (c), first half: the demo site's signed-in /class on SQLite, on the host
# already running.
measure_sqlite_class() {  # cookie
  wrk_run "sqlite /class" "$base/class" 8 "$host_pid" "Cookie: qm_session=$1"
}

# (c), second half: the same on PostgreSQL; a scratch database on the
# server QUILLMARK_BENCH_PG_URL names, else on a throwaway cluster.
goal_pg_note="" goal_pg_where="" pg_cluster_dir="" pg_holder_pid=""
measure_pg_class() {
  local server="${QUILLMARK_BENCH_PG_URL:-}"
  local pg_bin="${QUILLMARK_PG_BIN:-/usr/lib/postgresql/15/bin}"
  if [[ -n "$server" ]]; then
    goal_pg_where="the server QUILLMARK_BENCH_PG_URL names"
  elif [[ ! -x "$pg_bin/initdb" ]]; then
    goal_pg_note="PostgreSQL 15 is not installed (no $pg_bin/initdb); skipped"
    return 0
  else
    pg_cluster_dir="$(mktemp -d "${TMPDIR:-/tmp}/quillmark-pg.XXXXXX")"
    if ! server="$(QUILLMARK_PG_DIR="$pg_cluster_dir" \
      bash "$source_dir/scripts/pg-cluster.sh" start 2>"$work/pg-cluster.err")"; then
      goal_pg_note="the throwaway cluster did not start"
      goal_pg_note+=" ($(tail -n 1 "$work/pg-cluster.err")); skipped"
      pg_cluster_dir=""
      return 0
    fi
    goal_pg_where="a throwaway cluster (scripts/pg-cluster.sh)"
  fi
  "$bin/hold_pg_database" --server "$server" >"$work/pg-db.out" 2>"$work/pg-db.err" &
  pg_holder_pid=$!
  wait_for_line '^url ' "$work/pg-db.out" "$pg_holder_pid"
  local url password cookie
  url="$(sed -n 's/^url //p' "$work/pg-db.out")"
  if [[ -z "$url" ]]; then
    goal_pg_note="no scratch database on the server ($(tail -n 1 "$work/pg-db.err")); skipped"
  elif ! password="$(make_site pg "$url" 2>"$work/pg-site.err")"; then
    goal_pg_note="init failed on PostgreSQL ($(tail -n 1 "$work/pg-site.err")); skipped"
  elif ! start_host "$url" "$work/host.pg.log" 2>"$work/pg-site.err" ||
    ! cookie="$(sign_in "$password" 2>"$work/pg-site.err")"; then
    goal_pg_note="the host did not serve PostgreSQL ($(tail -n 1 "$work/pg-site.err")); skipped"
  else
    wrk_run "pg /class" "$base/class" 8 "$host_pid" "Cookie: qm_session=$cookie"
  fi
  stop_host
  stop_pg
}

# Drops the scratch database, then stops the cluster if this run made it.
stop_pg() {
  stop_process "$pg_holder_pid" 15
  pg_holder_pid=""
  if [[ -n "$pg_cluster_dir" ]]; then
    QUILLMARK_PG_DIR="$pg_cluster_dir" bash "$source_dir/scripts/pg-cluster.sh" stop \
      >/dev/null 2>&1 || true
    pg_cluster_dir=""
  fi
}

# (a) and (d): /class of the 10,000-category tree over HTTP at one and at
# many connections, plain and gzip, beside the page built in-process and
# beside nginx sending the same bytes from a file in $nginx_dir/www.
measure_tree_page() {  # password csv nginx-url
  local password="$1" csv="$2" nginx_url="$3" cookie
  start_host "sqlite:$work/tree10.db" "$work/host.tree10.log"
  cookie="$(sign_in "$password")"
  local plain gzipped nginx_answer
  plain="$(fetch_class "$work/class10.html" "$cookie")"
  check_tree_page "$work/class10.html" "$csv" "${plain%% *}"
  gzipped="$(fetch_class "$work/class10.gz" "$cookie" "Accept-Encoding: gzip")"
  read -r _ goal_plain_bytes goal_plain_head <<<"$plain"
  read -r goal_gzip_status goal_gzip_bytes goal_gzip_head <<<"$gzipped"
  goal_gzip_encoding="$(tr -d '\r' <"$work/class10.gz.headers" |
    sed -n 's/^[Cc]ontent-[Ee]ncoding: *//p' | head -1)"
  # What the body is once its coding is undone: the page, or something else.
  case "${goal_gzip_encoding:-none}" in
    gzip) gzip -dc <"$work/class10.gz" 2>/dev/null | cmp -s - "$work/class10.html" ;;
    none) cmp -s "$work/class10.gz" "$work/class10.html" ;;
    *) false ;;
  esac && goal_gzip_decodes=yes || goal_gzip_decodes=no

  # The in-process page while the host is idle.
  if ! "$bin/page_time" --db "sqlite:$work/tree10.db" --user bench --times 100 \
    --page "$work/page10.html" >"$work/page_time.out" 2>&1; then
    echo "host bench: page_time failed:" >&2
    cat "$work/page_time.out" >&2
    return 1
  fi
  goal_page_time="$(grep '^page_time ' "$work/page_time.out")"
  goal_same_bytes=no
  cmp -s "$work/page10.html" "$work/class10.html" && goal_same_bytes=yes

  cp "$work/class10.html" "$nginx_dir/www/class"
  nginx_answer="$(curl -s -o "$work/nginx.class" -w '%{size_download} %{size_header}' \
    "$nginx_url")"
  cmp -s "$work/nginx.class" "$work/class10.html" || nginx_answer=""
  local cookie_header="Cookie: qm_session=$cookie" conns
  local plain_answer=$((goal_plain_bytes + goal_plain_head))
  for conns in 1 "$tree_connections"; do
    page_run "host /class" "$base/class" "$conns" "$host_pid" "$plain_answer" "$cookie_header"
    if ((conns == 1)); then
      page_run "host /class gzip" "$base/class" 1 "$host_pid" \
        $((goal_gzip_bytes + goal_gzip_head)) "$cookie_header" "Accept-Encoding: gzip"
    fi
    if [[ -n "$nginx_answer" ]]; then
      page_run "nginx /class" "$nginx_url" "$conns" "" $((${nginx_answer// /+}))
    fi
  done
  stop_host
}

# (b): the host's resident memory around 32 connections on /class of the
# 30,000-category tree: idle before, every ~50 ms during, and 5 s after.
measure_tree_memory() {  # password csv
  local cookie answer load_start
  start_host "sqlite:$work/tree30.db" "$work/host.tree30.log"
  goal_rss_start="$(rss_mib "$host_pid")"
  cookie="$(sign_in "$1")"
  answer="$(fetch_class "$work/class30.html" "$cookie")"
  check_tree_page "$work/class30.html" "$2" "${answer%% *}"
  read -r _ goal_big_bytes goal_big_head <<<"$answer"
  sleep 1
  goal_rss_idle="$(rss_mib "$host_pid")"
  sample_rss "$host_pid" "$work/rss.samples" &
  sampler_pid=$!
  sleep 0.3
  load_start="$EPOCHREALTIME"
  page_run "host /class 30000" "$base/class" "$tree_connections" "$host_pid" \
    $((goal_big_bytes + goal_big_head)) "Cookie: qm_session=$cookie"
  local load_end="$last_run_end"
  sleep "$(awk -v e="$load_end" -v n="$EPOCHREALTIME" \
    'BEGIN {s = e + 5 - n; printf "%.2f", (s > 0 ? s : 0)}')"
  goal_rss_after="$(rss_mib "$host_pid")"
  stop_process "$sampler_pid" 1
  sampler_pid=""
  read -r goal_rss_samples goal_rss_peak < <(awk -v a="$load_start" -v b="$load_end" \
    '$1 >= a && $1 <= b + 0.1 {n++; if ($2 > m) m = $2}
     END {printf "%d %.1f\n", n, m / 1024}' "$work/rss.samples")
  stop_host
}

# A figure of a run in page_runs by label and connections, "" when that run
# is missing.
page_line() {  # label connections
  local run
  for run in "${page_runs[@]}"; do
    [[ "${run%%|*}" == "$1" && "$(cut -d'|' -f2 <<<"$run")" == "$2" ]] || continue
    cut -d'|' -f3 <<<"$run"
    return 0
  done
}

# The answers of a page run that were not the whole page: the requests
# less the whole answers its bytes make, so exact to about one answer per
# connection (wrk counts the bytes of answers still arriving at the end).
short_answers() {  # line
  awk -v r="$(field requests "$1")" -v b="$(field bytes "$1")" -v a="$(field answer "$1")" \
    'BEGIN {s = a > 0 ? r - int(b / a + 0.5) : r; print (s > 0 ? s : 0)}'
}

# The sum of the numbers given; an empty one counts 0.
sum() {
  awk 'BEGIN {for (i = 1; i < ARGC; i++) s += ARGV[i]; print s + 0}' "$@"
}

socket_errors() {  # line
  sum "$(field connect "$1")" "$(field read "$1")" "$(field write "$1")" "$(field timeout "$1")"
}

# "A / B" to two places, or "-" when either is missing or B is 0.
ratio() {  # a b
  awk -v a="$1" -v b="$2" 'BEGIN {if (a == "" || b == "" || b + 0 == 0) print "-";
    else printf "%.2f", a / b}'
}

# yes / no for "A <= B", "-" when either is missing.
at_most() {  # a b
  awk -v a="$1" -v b="$2" 'BEGIN {if (a == "" || b == "" || a == "-" || b == "-") print "-";
    else print (a + 0 <= b + 0 ? "yes" : "no")}'
}

report_page_runs() {
  printf '   %-18s %5s %9s %8s %8s %8s %7s %8s %6s %9s %8s\n' target conns 'req/s' 'mean ms' \
    'p50 ms' 'p99 ms' socket '>=400' short 'MiB/s' 'RSS MiB'
  local run label conns line
  for run in "${page_runs[@]}"; do
    IFS='|' read -r label conns line <<<"$run"
    printf '   %-18s %5s %9s %8s %8s %8s %7s %8s %6s %9s %8s\n' "$label" "$conns" \
      "$(rps_of_run "$line")" "$(ms mean_us "$line")" "$(ms p50_us "$line")" \
      "$(ms p99_us "$line")" "$(socket_errors "$line")" "$(field status_errors "$line")" \
      "$(short_answers "$line")" \
      "$(awk -v b="$(field bytes "$line")" -v d="$(field duration_us "$line")" \
        'BEGIN {printf "%.0f", (d > 0 ? b / 1048576 / (d / 1e6) : 0)}')" "$(field rss "$line")"
  done
  echo "   (socket: connect, read, write and timeout errors; >=400: answers of such a status;" \
    "short: answers that were not the whole page, from the bytes read)"
}

report_goals() {  # sqlite-rps pg-rps
  local cores
  cores="$(nproc)"
  echo "6. the goals, each beside its reference (nproc $cores)"
  local one many gz nginx_one nginx_many
  one="$(page_line "host /class" 1)"
  many="$(page_line "host /class" "$tree_connections")"
  gz="$(page_line "host /class gzip" 1)"
  nginx_one="$(page_line "nginx /class" 1)"
  nginx_many="$(page_line "nginx /class" "$tree_connections")"
  local in_process http_ms
  in_process="$(field mean_ms "$goal_page_time")"
  http_ms="$(ms mean_us "$one")"
  echo "(a) /class of bench/trees/tree_10000.csv: $goal_plain_bytes bytes"
  printf '   in-process (page_time, %s builds): mean %s ms, of which the component %s ms;' \
    "$(field runs "$goal_page_time")" "$in_process" "$(field component_ms "$goal_page_time")"
  printf ' the same bytes as over HTTP: %s\n' "$goal_same_bytes"
  printf '   over HTTP, one connection: mean %s ms  HTTP / in-process: %s  (goal: 1.3 or less)\n' \
    "$http_ms" "$(ratio "$http_ms" "$in_process")"
  local rps_one rps_many
  rps_one="$(rps_of_run "$one")" rps_many="$(rps_of_run "$many")"
  printf '   throughput: %s req/s at 1 connection, %s at %s: %sx' \
    "$rps_one" "$rps_many" "$tree_connections" "$(ratio "$rps_many" "$rps_one")"
  echo "  (goal: 8x or more on 15 cores)"
  local errors=0 line
  for line in "$one" "$many"; do
    [[ -n "$line" ]] || continue
    errors="$(sum "$errors" "$(socket_errors "$line")" "$(field status_errors "$line")" \
      "$(short_answers "$line")")"
  done
  printf '   errors at 1 and %s connections: %s  (goal: none)\n' "$tree_connections" "$errors"
  if [[ -n "$nginx_one" ]]; then
    printf '   nginx, the same bytes from a file: %s req/s at 1 connection (mean %s ms),' \
      "$(rps_of_run "$nginx_one")" "$(ms mean_us "$nginx_one")"
    printf ' %s at %s;' "$(rps_of_run "$nginx_many")" "$tree_connections"
    printf ' host / nginx: %s and %s\n' "$(ratio "$rps_one" "$(rps_of_run "$nginx_one")")" \
      "$(ratio "$rps_many" "$(rps_of_run "$nginx_many")")"
  else
    echo "   nginx did not serve the saved page; no reference"
  fi

  local limit_peak limit_after big
  big="$(field requests "$(page_line "host /class 30000" "$tree_connections")")"
  limit_peak="$(awk -v b="$goal_big_bytes" -v c="$tree_connections" \
    'BEGIN {printf "%.1f", 2 * b * c / 1048576 + 100}')"
  limit_after="$(awk -v i="$goal_rss_idle" 'BEGIN {printf "%.1f", i + 100}')"
  echo "(b) memory: $tree_connections connections on /class of bench/trees/tree_30000.csv" \
    "($goal_big_bytes bytes) for ${wrk_seconds} s, $big answers; RSS sampled $goal_rss_samples" \
    "times during it"
  printf '   RSS MiB: %s at start, %s idle before, %s at the peak, %s 5 s after\n' \
    "$goal_rss_start" "$goal_rss_idle" "$goal_rss_peak" "$goal_rss_after"
  printf '   peak <= 2 x page x %s + 100 MiB = %s MiB: %s;' \
    "$tree_connections" "$limit_peak" "$(at_most "$goal_rss_peak" "$limit_peak")"
  printf '  after <= idle + 100 MiB = %s MiB: %s\n' \
    "$limit_after" "$(at_most "$goal_rss_after" "$limit_after")"

  echo "(c) the demo site's signed-in /class at 8 connections"
  printf '   SQLite: %s req/s  (goal: 8,000 or more on 15 cores)\n' "${1:--}"
  if [[ -n "$goal_pg_note" ]]; then
    echo "   PostgreSQL: $goal_pg_note"
  else
    printf '   PostgreSQL (%s): %s req/s  PostgreSQL / SQLite: %s  (goal: 0.50 or more)\n' \
      "$goal_pg_where" "${2:--}" "$(ratio "$2" "$1")"
  fi

  echo "(d) gzip: /class of bench/trees/tree_10000.csv"
  printf '   %s bytes without Accept-Encoding; %s with Accept-Encoding: gzip (status %s,' \
    "$goal_plain_bytes" "$goal_gzip_bytes" "$goal_gzip_status"
  printf ' Content-Encoding: %s; decoded, the same page: %s)\n' \
    "${goal_gzip_encoding:-none}" "$goal_gzip_decodes"
  printf '   %sx fewer bytes  (goal: 8x or more)\n' \
    "$(ratio "$goal_plain_bytes" "$goal_gzip_bytes")"
  printf '   one connection, to the last byte: %s ms plain, %s ms gzip; gzip / plain: %s' \
    "$http_ms" "$(ms mean_us "$gz")" "$(ratio "$(ms mean_us "$gz")" "$http_ms")"
  echo "  (goal: 1.00 or less)"
  local plain_p50 gzip_p50
  plain_p50="$(ms p50_us "$one")" gzip_p50="$(ms p50_us "$gz")"
  printf '   one connection, p50 latency: %s ms plain, %s ms gzip; gzip / plain: %s' \
    "$plain_p50" "$gzip_p50" "$(ratio "$gzip_p50" "$plain_p50")"
  echo "  (goal: 1.00 or less)"
  echo
  echo "   the runs on the tree pages (wrk, ${wrk_seconds} s each, timeout 10 s):"
  report_page_runs
}

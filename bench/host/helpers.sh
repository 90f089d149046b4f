# Sourced by bench/host/run.sh: starting and stopping what it measures,
# signing in, and the wrk runs. Needs $bin, $work, $here and $wrk_threads
# set; the processes it starts are in host_pid and the caller's other *_pid
# variables, which cleanup stops.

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

# VmRSS of a process in KiB; empty once it is gone.
rss_kib() {
  awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null || true
}

rss_mib() {
  local kib
  kib="$(rss_kib "$1")"
  if [[ -n "$kib" ]]; then awk -v k="$kib" 'BEGIN {printf "%.1f", k / 1024}'; else echo gone; fi
}

# Writes "SECONDS KIB" lines for process $1 to file $2 every ~50 ms until
# it is stopped or the process ends. The status file is read with the
# shell's own read, so a sample starts no program besides the sleep.
sample_rss() {
  local pid="$1" key value rest
  while :; do
    value=""
    while read -r key value rest; do
      [[ "$key" == VmRSS: ]] && break
      value=""
    done <"/proc/$pid/status" 2>/dev/null || true
    [[ -n "$value" ]] || break
    echo "$EPOCHREALTIME $value"
    sleep 0.05
  done >"$2"
}

# A site made by `quillmark init --admin bench --demo` on database URL $2;
# prints the generated password. $1 names its files in $work. The URL goes
# through the environment, so a password in it shows in no process list.
make_site() {
  local name="$1" url="$2" password
  if ! QUILLMARK_DB="$url" "$bin/quillmark" init --admin bench --demo >"$work/$name.init" 2>&1
  then
    echo "host bench: init failed on the $name site:" >&2
    cat "$work/$name.init" >&2
    return 1
  fi
  password="$(sed -n 's/.* with the password \([^ ]*\) (shown only this once.*/\1/p' \
    "$work/$name.init")"
  if [[ -z "$password" ]]; then
    echo "host bench: init printed no password:" >&2
    cat "$work/$name.init" >&2
    return 1
  fi
  echo "$password"
}

# Starts `quillmark serve` on database URL $1 on a free port, its stderr in
# file $2; sets host_pid and base once it answers.
start_host() {
  local port
  port="$(free_port)"
  base="http://127.0.0.1:$port"
  QUILLMARK_DB="$1" "$bin/quillmark" serve --listen "127.0.0.1:$port" >/dev/null 2>"$2" &
  host_pid=$!
  for _ in $(seq 1 100); do
    curl -s -o /dev/null --max-time 1 "$base/login" && return 0
    if ! kill -0 "$host_pid" 2>/dev/null; then
      echo "host bench: the host exited:" >&2
      cat "$2" >&2
      return 1
    fi
    sleep 0.1
  done
  echo "host bench: the host did not answer within 10 s" >&2
  return 1
}

stop_host() {
  stop_process "$host_pid" $((QUILLMARK_STOP_TIMEOUT + 5))
  host_pid=""
}

# Signs in at $base as bench with password $1; prints the session cookie's
# value once a signed-in /class answers 200.
sign_in() {
  local code class_code cookie
  code="$(curl -s -o /dev/null -D "$work/signin.headers" -w '%{http_code}' \
    -H "Origin: $base" --data-urlencode "username=bench" --data-urlencode "password=$1" \
    "$base/login")"
  cookie="$(tr -d '\r' <"$work/signin.headers" |
    sed -n 's/^[Ss]et-[Cc]ookie: *qm_session=\([^;]*\).*/\1/p' | head -1)"
  class_code="$(curl -s -o /dev/null -w '%{http_code}' -H "Cookie: qm_session=$cookie" \
    "$base/class")"
  if [[ "$code" != 303 || -z "$cookie" || "$class_code" != 200 ]]; then
    echo "host bench: sign-in failed (POST /login $code, GET /class $class_code)" >&2
    return 1
  fi
  echo "$cookie"
}

# wrk with threads enough for the connections, at most $wrk_threads.
run_wrk() {  # output-file timeout script connections url [header]...
  local out="$1" timeout="$2" script="$3" conns="$4" url="$5" threads="$wrk_threads"
  shift 5
  ((threads > conns)) && threads="$conns"
  local headers=() header
  for header in "$@"; do headers+=(-H "$header"); done
  wrk -t "$threads" -c "$conns" -d "${wrk_seconds}s" --timeout "$timeout" -s "$script" \
    "${headers[@]}" "$url" >"$out" 2>&1 || true
  last_run_end="$EPOCHREALTIME"
}

# Runs wrk into file $1 and sets run_line to its "qm ..." line (one saying
# wrk failed if it printed none) and " rss=MiB", the RSS of PID after the
# run ("-" for no PID).
measure_wrk() {  # output-file timeout script pid connections url [header]...
  local out="$1" timeout="$2" script="$3" pid="$4" rss=-
  shift 4
  run_wrk "$out" "$timeout" "$script" "$@"
  run_line="$(grep '^qm ' "$out" || true)"
  [[ -n "$run_line" ]] || run_line="qm requests=0 duration_us=1 codes=wrk-failed"
  if [[ -n "$pid" ]]; then rss="$(rss_mib "$pid")"; fi
  run_line+=" rss=$rss"
}

# Appends to runs: "LABEL CONNECTIONS qm ... rss=MiB". Answers are counted
# by status (status_counts.lua).
runs=()
wrk_run() {  # label url connections pid [header]...
  local label="$1" url="$2" conns="$3" pid="$4"
  shift 4
  measure_wrk "$work/wrk.${#runs[@]}.txt" 2s "$here/status_counts.lua" "$pid" "$conns" "$url" "$@"
  runs+=("$label $conns $run_line")
  sleep 1  # let the closed connections settle
}

# Appends to page_runs: "LABEL|CONNECTIONS|qm ... rss=MiB answer=BYTES".
# For pages of megabytes (page_counts.lua): `answer` is the size of one
# whole answer, headers included, from which the report counts the answers
# that were not the full page.
page_runs=()
page_run() {  # label url connections pid answer-bytes [header]...
  local label="$1" url="$2" conns="$3" pid="$4" answer="$5"
  shift 5
  measure_wrk "$work/page.${#page_runs[@]}.txt" 10s "$here/page_counts.lua" "$pid" "$conns" \
    "$url" "$@"
  page_runs+=("$label|$conns|$run_line answer=$answer")
  sleep 1
}

# Waits up to 30 s for a line matching the pattern in the file a process
# started by us writes, or for that process to end.
wait_for_line() {  # pattern file pid
  for _ in $(seq 1 300); do
    grep -q "$1" "$2" && return 0
    kill -0 "$3" 2>/dev/null || return 0
    sleep 0.1
  done
}

# The value of NAME=VALUE in a line of such fields.
field() {  # name line
  sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<" $2"
}

# Microseconds as milliseconds.
ms() {  # name line
  awk -v u="$(field "$1" "$2")" 'BEGIN {if (u == "") print "-"; else printf "%.1f", u / 1000}'
}

rps_of_run() {  # line
  awk -v r="$(field requests "$1")" -v d="$(field duration_us "$1")" \
    'BEGIN {printf "%.0f", (d > 0 ? r / (d / 1e6) : 0)}'
}

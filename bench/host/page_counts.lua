-- For pages of megabytes, where status_counts.lua would cost the measure:
-- a script with a response() function has wrk hand it every body as a Lua
-- string, a copy of the whole page per answer on the load generator's
-- side. This one leaves the bodies alone and prints the bytes read, from
-- which bench/host/run.sh counts the answers that were not the full page
-- (a sign-in redirect instead of the page, say); wrk itself counts the
-- answers of status 400 and above. One line:
--   qm requests=N duration_us=N connect=N read=N write=N timeout=N
--      status_errors=N bytes=N mean_us=N p50_us=N p99_us=N max_us=N
function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format(
    "qm requests=%d duration_us=%d connect=%d read=%d write=%d timeout=%d status_errors=%d " ..
    "bytes=%d mean_us=%d p50_us=%d p99_us=%d max_us=%d\n",
    summary.requests, summary.duration, e.connect, e.read, e.write, e.timeout, e.status,
    summary.bytes, latency.mean, latency:percentile(50), latency:percentile(99), latency.max))
end

-- wrk counts 3xx answers as successes and lumps 4xx and 5xx together; a
-- signed-in page that falls back to the sign-in redirect would pass
-- unseen. This counts every answer by its status, across wrk's threads,
-- and prints one line for bench/host/run.sh to read:
--   qm requests=N duration_us=N connect=N read=N write=N timeout=N
--      codes=200:N,303:N p50_us=N p99_us=N max_us=N
local threads = {}

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  codes = {}
end

function response(status, headers, body)
  codes[status] = (codes[status] or 0) + 1
end

function done(summary, latency, requests)
  local total = {}
  for _, thread in ipairs(threads) do
    for code, n in pairs(thread:get("codes") or {}) do
      total[code] = (total[code] or 0) + n
    end
  end
  local parts = {}
  for code, n in pairs(total) do
    table.insert(parts, string.format("%d:%d", code, n))
  end
  table.sort(parts)
  local e = summary.errors
  io.write(string.format(
    "qm requests=%d duration_us=%d connect=%d read=%d write=%d timeout=%d codes=%s " ..
    "p50_us=%d p99_us=%d max_us=%d\n",
    summary.requests, summary.duration, e.connect, e.read, e.write, e.timeout,
    #parts > 0 and table.concat(parts, ",") or "none",
    latency:percentile(50), latency:percentile(99), latency.max))
end

/*
 * Counts answered requests and prints the totals in Prometheus's text format. The constructor
 * fixes the list of route slots and nothing changes that list later, which is what lets request
 * threads add to the counters while Render walks the same slots. Relaxed atomics are enough
 * because no counter guards other data; in return, one scrape may catch a request in some totals
 * and not yet in others. Render writes each family's heading with Family, then its samples, with
 * the caller's gauges last.
 */
#include "host/metrics.h"

#include <algorithm>
#include <cstdio>

namespace quillmark::host {
namespace {

// Must come once per metric name and before its samples, as the text format wants the HELP and
// TYPE lines ahead of them. The help text goes in unescaped, so it must hold no line break or
// backslash.
void Family(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

// Labels are route paths and fixed words: nothing a label value must escape.
void Sample(std::string& out, std::string_view name, std::string_view labels, uint64_t value) {
  out += name;
  if (!labels.empty()) {
    out += '{';
    out += labels;
    out += '}';
  }
  out += ' ';
  out += std::to_string(value);
  out += '\n';
}

// %.6g drops trailing zeros, so the bounds print as short label values: 0.0025 as "0.0025" and 10
// as "10".
std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", seconds);
  return text;
}

}  // namespace

Metrics::Metrics(std::span<const std::string_view> routes) {
  routes_.reserve(routes.size() + 1);
  for (std::string_view route : routes) {
    // Each slot is allocated on its own because atomics can't be copied or moved, so a vector
    // could not hold RouteCounts directly and still grow.
    routes_.push_back(std::make_unique<RouteCounts>());
    routes_.back()->label = route;
  }
  routes_.push_back(std::make_unique<RouteCounts>());
  routes_.back()->label = kOtherRoute;
}

// Gives the position of the exact match, or the last slot when there is none. The scan stops short
// of that last slot, which the constructor always adds, so the result is a valid index even with
// an empty route list.
size_t Metrics::RouteIndex(std::string_view route) const {
  // A dozen routes: a scan is as quick as a hash and needs no table.
  for (size_t i = 0; i + 1 < routes_.size(); ++i) {
    if (routes_[i]->label == route) return i;
  }
  return routes_.size() - 1;
}

std::string_view Metrics::RouteLabel(std::string_view route) const {
  return routes_[RouteIndex(route)]->label;
}

void Metrics::RecordRequest(std::string_view route, int status, std::chrono::microseconds elapsed,
                            bool by_listener) {
  RouteCounts& counts = *routes_[RouteIndex(route)];
  // Status 404 goes to slot 304. A status outside 100 to 599, such as 0 or 600, goes to slot 499
  // and keeps the index inside the array.
  const int slot = status >= kFirstStatus && status < kFirstStatus + kStatuses
                       ? status - kFirstStatus
                       : kStatuses - 1;
  counts.by_status[slot].fetch_add(1, std::memory_order_relaxed);
  // A negative duration counts as 0; cast to unsigned as it is, it would add a huge number to the
  // sum.
  const int64_t micros = elapsed.count() < 0 ? 0 : elapsed.count();
  size_t bucket = 0;
  // Stops at the first bound that is not below the time. 3000 microseconds pass the 1 ms and 2.5
  // ms bounds and stop at 5 ms, bucket 2; a time over 10 s runs through all 13 bounds to bucket
  // 13, the extra one.
  while (bucket < kBuckets.size() && static_cast<double>(micros) > kBuckets[bucket] * 1e6) {
    ++bucket;
  }
  counts.buckets[bucket].fetch_add(1, std::memory_order_relaxed);
  counts.micros.fetch_add(static_cast<uint64_t>(micros), std::memory_order_relaxed);
  // `by_listener` matters for a 503 alone, where it picks the reason; each 503 adds to exactly one
  // of the two counters.
  if (status == 503) {
    (by_listener ? unavailable_busy_ : unavailable_database_)
        .fetch_add(1, std::memory_order_relaxed);
  }
}

std::string Metrics::Render(const MetricsGauges& gauges) const {
  std::string out;
  out.reserve(16 * 1024);
  auto route_label = [](const RouteCounts& counts) {
    return "route=\"" + std::string(counts.label) + "\"";
  };

  Family(out, "quillmark_http_requests_total", "counter",
         "Requests answered, by route (\"other\" for a path no route has) and status.");
  for (const auto& counts : routes_) {
    for (int i = 0; i < kStatuses; ++i) {
      const uint64_t n = counts->by_status[i].load(std::memory_order_relaxed);
      // Statuses a route has not answered with are left out, or each route would print 500 lines.
      if (n == 0) continue;
      Sample(out, "quillmark_http_requests_total",
             route_label(*counts) + ",status=\"" + std::to_string(kFirstStatus + i) + "\"", n);
    }
  }

  Family(out, "quillmark_http_request_duration_seconds", "histogram",
         "Time from a request's arrival to its answer, by route.");
  for (const auto& counts : routes_) {
    // The count is the +Inf bucket as read, so the two agree while requests end.
    uint64_t cumulative = 0;
    std::string labels = route_label(*counts);
    for (size_t b = 0; b < counts->buckets.size(); ++b) {
      // Prometheus wants each bucket to include the ones below it, while RecordRequest adds to a
      // single bucket. Stored counts of 2, 0 and 1 are printed as 2, 2 and 3.
      cumulative += counts->buckets[b].load(std::memory_order_relaxed);
      const std::string bound = b < kBuckets.size() ? Seconds(kBuckets[b]) : "+Inf";
      Sample(out, "quillmark_http_request_duration_seconds_bucket",
             labels + ",le=\"" + bound + "\"", cumulative);
    }
    // Put together by hand because Sample takes whole numbers and the sum is a fraction of
    // seconds. It is read after the buckets, so it may already include a request that the count
    // below lacks.
    out += "quillmark_http_request_duration_seconds_sum{" + labels + "} " +
           Seconds(static_cast<double>(counts->micros.load(std::memory_order_relaxed)) / 1e6) +
           "\n";
    Sample(out, "quillmark_http_request_duration_seconds_count", labels, cumulative);
  }

  Family(out, "quillmark_http_unavailable_total", "counter",
         "503 answers: \"busy\" from the listener (every worker busy and the queue full, or "
         "at the connection limit), \"database\" from the site (the database unavailable).");
  // Both reasons are printed even at 0, unlike the statuses above, so the two series exist from
  // the first scrape.
  Sample(out, "quillmark_http_unavailable_total", "reason=\"busy\"",
         unavailable_busy_.load(std::memory_order_relaxed));
  Sample(out, "quillmark_http_unavailable_total", "reason=\"database\"",
         unavailable_database_.load(std::memory_order_relaxed));

  Family(out, "quillmark_signin_failures_total", "counter",
         "Sign-ins refused for a wrong name or password.");
  Sample(out, "quillmark_signin_failures_total", "",
         signin_failures_.load(std::memory_order_relaxed));
  Family(out, "quillmark_signin_waits_total", "counter",
         "Sign-ins told to wait (429) after too many failures.");
  Sample(out, "quillmark_signin_waits_total", "", signin_waits_.load(std::memory_order_relaxed));
  Family(out, "quillmark_database_errors_total", "counter",
         "Requests that failed on a database error, unavailable or not.");
  Sample(out, "quillmark_database_errors_total", "",
         database_errors_.load(std::memory_order_relaxed));

  // When the number couldn't be read the whole family is left out, so a failed reading doesn't
  // look like 0 sessions.
  if (gauges.active_sessions) {
    Family(out, "quillmark_active_sessions", "gauge",
           "Sessions not yet expired, in the site database (every host's).");
    // Clamped before the cast, since a negative number would wrap to an enormous unsigned one.
    Sample(out, "quillmark_active_sessions", "",
           static_cast<uint64_t>(std::max<int64_t>(0, *gauges.active_sessions)));
  }
  Family(out, "quillmark_open_connections", "gauge", "Client connections open on the listener.");
  Sample(out, "quillmark_open_connections", "", gauges.open_connections);
  Family(out, "quillmark_worker_queue_length", "gauge", "Requests waiting for a free worker.");
  Sample(out, "quillmark_worker_queue_length", "", gauges.queued_requests);
  Family(out, "quillmark_db_pool_connections", "gauge",
         "Database connections of the pool, idle or lent to a request.");
  Sample(out, "quillmark_db_pool_connections", "state=\"idle\"", gauges.pool_idle);
  Sample(out, "quillmark_db_pool_connections", "state=\"in_use\"", gauges.pool_in_use);
  return out;
}

}  // namespace quillmark::host

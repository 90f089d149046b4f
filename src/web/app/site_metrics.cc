#include "web/app/site_metrics.h"

#include <algorithm>

namespace quillmark::web {

using http::AppendMetricFamily;
using http::AppendMetricSample;

std::string SiteMetrics::Render(const SiteGauges& gauges) const {
  std::string out;
  out.reserve(16 * 1024);
  requests_.RenderRequests(out);

  // The site answers 503 only when its database is unavailable.
  AppendMetricFamily(out, "quillmark_http_unavailable_total", "counter",
                     "503 answers: \"busy\" from the listener (every worker busy and the queue "
                     "full, or at the connection limit), \"database\" from the site (the database "
                     "unavailable).");
  AppendMetricSample(out, "quillmark_http_unavailable_total", "reason=\"busy\"",
                     requests_.Unavailable(true));
  AppendMetricSample(out, "quillmark_http_unavailable_total", "reason=\"database\"",
                     requests_.Unavailable(false));

  AppendMetricFamily(out, "quillmark_signin_failures_total", "counter",
                     "Sign-ins refused for a wrong name or password.");
  AppendMetricSample(out, "quillmark_signin_failures_total", "",
                     signin_failures_.load(std::memory_order_relaxed));
  AppendMetricFamily(out, "quillmark_signin_waits_total", "counter",
                     "Sign-ins told to wait (429) after too many failures.");
  AppendMetricSample(out, "quillmark_signin_waits_total", "",
                     signin_waits_.load(std::memory_order_relaxed));
  AppendMetricFamily(out, "quillmark_database_errors_total", "counter",
                     "Requests that failed on a database error, unavailable or not.");
  AppendMetricSample(out, "quillmark_database_errors_total", "",
                     database_errors_.load(std::memory_order_relaxed));

  if (gauges.active_sessions) {
    AppendMetricFamily(out, "quillmark_active_sessions", "gauge",
                       "Sessions not yet expired, in the site database (every host's).");
    AppendMetricSample(out, "quillmark_active_sessions", "",
                       static_cast<uint64_t>(std::max<int64_t>(0, *gauges.active_sessions)));
  }
  http::AppendListenerLoad(out, gauges.listener);
  AppendMetricFamily(out, "quillmark_db_pool_connections", "gauge",
                     "Database connections of the pool, idle or lent to a request.");
  AppendMetricSample(out, "quillmark_db_pool_connections", "state=\"idle\"", gauges.pool_idle);
  AppendMetricSample(out, "quillmark_db_pool_connections", "state=\"in_use\"", gauges.pool_in_use);
  return out;
}

}  // namespace quillmark::web

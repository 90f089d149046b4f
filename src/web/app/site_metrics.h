// The site's counters, for a Prometheus scrape: the requests by route and
// status and their latency (http::Metrics, fed by the listener), and the
// site's own: sign-in failures and waits, database errors and the 503s of
// a database that is unavailable. Each is an atomic the request's own
// thread adds to, so feeding them takes no lock; Render reads them as they
// stand, and adds the gauges the caller measured at the scrape.
#ifndef QUILLMARK_WEB_APP_SITE_METRICS_H_
#define QUILLMARK_WEB_APP_SITE_METRICS_H_

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "http/http_server.h"
#include "http/metrics.h"

namespace quillmark::web {

// What is measured when the metrics are read, not counted as it happens.
struct SiteGauges {
  std::optional<int64_t> active_sessions;  // none: it couldn't be read
  http::ListenerLoad listener;
  uint64_t pool_idle = 0;
  uint64_t pool_in_use = 0;
};

class SiteMetrics {
 public:
  // `routes` must outlive the counters (the route table's static paths).
  explicit SiteMetrics(std::span<const std::string_view> routes) : requests_(routes) {}
  SiteMetrics(const SiteMetrics&) = delete;
  SiteMetrics& operator=(const SiteMetrics&) = delete;

  // The requests' counters, which the listener's answers feed.
  http::Metrics& requests() { return requests_; }
  void CountSigninFailure() { signin_failures_.fetch_add(1, std::memory_order_relaxed); }
  void CountSigninWait() { signin_waits_.fetch_add(1, std::memory_order_relaxed); }
  void CountDatabaseError() { database_errors_.fetch_add(1, std::memory_order_relaxed); }

  // The text exposition format (http::kMetricsContentType), with HELP and
  // TYPE lines.
  std::string Render(const SiteGauges& gauges) const;

 private:
  http::Metrics requests_;
  std::atomic<uint64_t> signin_failures_{0};
  std::atomic<uint64_t> signin_waits_{0};
  std::atomic<uint64_t> database_errors_{0};
};

}  // namespace quillmark::web

#endif  // QUILLMARK_WEB_APP_SITE_METRICS_H_

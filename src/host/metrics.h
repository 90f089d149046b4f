// The host's counters, for a Prometheus scrape: requests by route and
// status, a latency histogram per route, sign-in failures and waits,
// database errors and 503s. Every count is an atomic the request's own
// thread adds to, so feeding them takes no lock; Render reads them as they
// stand, and adds the gauges the caller measured at the scrape.
//
// Routes are known up front (the route table's paths); any other path is
// counted as "other", so the labels stay as few as the routes.
#ifndef QUILLMARK_HOST_METRICS_H_
#define QUILLMARK_HOST_METRICS_H_

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmark::host {

inline constexpr std::string_view kOtherRoute = "other";

// The content type of Render's text.
inline constexpr std::string_view kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// What is measured when the metrics are read, not counted as it happens.
struct MetricsGauges {
  std::optional<int64_t> active_sessions;  // none: it couldn't be read
  uint64_t open_connections = 0;
  uint64_t queued_requests = 0;
  uint64_t pool_idle = 0;
  uint64_t pool_in_use = 0;
};

class Metrics {
 public:
  // The histogram's upper bounds in seconds, from 1 ms to 10 s.
  static constexpr std::array<double, 13> kBuckets = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                                      0.25,  0.5,    1,     2.5,  5,     10};

  // `routes` must outlive the registry (the route table's static paths).
  explicit Metrics(std::span<const std::string_view> routes);
  Metrics(const Metrics&) = delete;
  Metrics& operator=(const Metrics&) = delete;

  // `route` when it is one of the routes, else "other".
  std::string_view RouteLabel(std::string_view route) const;
  // A request answered: its route (any text; see RouteLabel), its status
  // and how long it took. `by_listener` says the listener answered it
  // itself (a refusal), not the site.
  void RecordRequest(std::string_view route, int status, std::chrono::microseconds elapsed,
                     bool by_listener);
  void CountSigninFailure() { signin_failures_.fetch_add(1, std::memory_order_relaxed); }
  void CountSigninWait() { signin_waits_.fetch_add(1, std::memory_order_relaxed); }
  void CountDatabaseError() { database_errors_.fetch_add(1, std::memory_order_relaxed); }

  // The text exposition format (kMetricsContentType), with HELP and TYPE
  // lines.
  std::string Render(const MetricsGauges& gauges) const;

 private:
  static constexpr int kFirstStatus = 100;
  static constexpr int kStatuses = 500;  // 100 to 599; any other is counted as 599

  struct RouteCounts {
    std::string_view label;
    std::array<std::atomic<uint64_t>, kStatuses> by_status{};
    // Per bucket, not cumulative: the last one is past every bound.
    std::array<std::atomic<uint64_t>, kBuckets.size() + 1> buckets{};
    std::atomic<uint64_t> micros{0};
  };

  size_t RouteIndex(std::string_view route) const;

  std::vector<std::unique_ptr<RouteCounts>> routes_;  // the routes, then "other"
  std::atomic<uint64_t> signin_failures_{0};
  std::atomic<uint64_t> signin_waits_{0};
  std::atomic<uint64_t> database_errors_{0};
  std::atomic<uint64_t> unavailable_busy_{0};      // the listener's 503s
  std::atomic<uint64_t> unavailable_database_{0};  // the site's 503s
};

}  // namespace quillmark::host

#endif  // QUILLMARK_HOST_METRICS_H_

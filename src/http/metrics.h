// Requests counted as they are answered, for a Prometheus scrape: by the
// label the application gives each answer (its route) and status, a
// latency histogram per label, and the 503s by who gave them. Every count
// is an atomic the request's own thread adds to, so feeding them takes no
// lock; RenderRequests reads them as they stand. The application writes
// the exposition: these families and its own, with the writers below.
//
// Labels are known up front (the route table's paths); any other is
// counted as "other", so the labels stay as few as the routes.
#ifndef QUILLMARK_HTTP_METRICS_H_
#define QUILLMARK_HTTP_METRICS_H_

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_server.h"

namespace quillmark::http {

inline constexpr std::string_view kOtherRoute = "other";

// The content type of the exposition text.
inline constexpr std::string_view kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// A family's "# HELP" and "# TYPE" lines.
void AppendMetricFamily(std::string& out, std::string_view name, std::string_view type,
                        std::string_view help);
// "NAME{LABELS} VALUE", or "NAME VALUE" without labels. The labels are
// written as given ("state=\"idle\""): fixed words and route paths, nothing
// a label value must escape.
void AppendMetricSample(std::string& out, std::string_view name, std::string_view labels,
                        uint64_t value);
// The listener's gauges: its open connections and the requests waiting
// for a worker.
void AppendListenerLoad(std::string& out, const ListenerLoad& load);

class Metrics {
 public:
  // The histogram's upper bounds in seconds, from 1 ms to 10 s.
  static constexpr std::array<double, 13> kBuckets = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                                      0.25,  0.5,    1,     2.5,  5,     10};

  // `labels` must outlive the registry (the route table's static paths).
  explicit Metrics(std::span<const std::string_view> labels);
  Metrics(const Metrics&) = delete;
  Metrics& operator=(const Metrics&) = delete;

  // A request answered: its label (any text; one not known counts as
  // "other"), its status and how long it took. `by_listener` says the
  // listener answered it itself (a refusal), not the application.
  void RecordRequest(std::string_view label, int status, std::chrono::microseconds elapsed,
                     bool by_listener);
  // The 503 answers so far: the listener's own (every worker busy, or at
  // the connection limit), or the application's.
  uint64_t Unavailable(bool by_listener) const {
    return (by_listener ? unavailable_listener_ : unavailable_application_)
        .load(std::memory_order_relaxed);
  }

  // The requests by label and status and their latency histogram, in the
  // text exposition format (kMetricsContentType), with HELP and TYPE lines.
  void RenderRequests(std::string& out) const;

 private:
  static constexpr int kFirstStatus = 100;
  static constexpr int kStatuses = 500;  // 100 to 599; any other is counted as 599

  struct LabelCounts {
    std::string_view label;
    std::array<std::atomic<uint64_t>, kStatuses> by_status{};
    // Per bucket, not cumulative: the last one is past every bound.
    std::array<std::atomic<uint64_t>, kBuckets.size() + 1> buckets{};
    std::atomic<uint64_t> micros{0};
  };

  size_t LabelIndex(std::string_view label) const;

  std::vector<std::unique_ptr<LabelCounts>> labels_;  // the labels, then "other"
  std::atomic<uint64_t> unavailable_listener_{0};
  std::atomic<uint64_t> unavailable_application_{0};
};

}  // namespace quillmark::http

#endif  // QUILLMARK_HTTP_METRICS_H_

#include "http/metrics.h"

#include <cstdio>

namespace quillmark::http {
namespace {

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", seconds);
  return text;
}

}  // namespace

void AppendMetricFamily(std::string& out, std::string_view name, std::string_view type,
                        std::string_view help) {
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

void AppendMetricSample(std::string& out, std::string_view name, std::string_view labels,
                        uint64_t value) {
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

void AppendListenerLoad(std::string& out, const ListenerLoad& load) {
  AppendMetricFamily(out, "quillmark_open_connections", "gauge",
                     "Client connections open on the listener.");
  AppendMetricSample(out, "quillmark_open_connections", "", load.open_connections);
  AppendMetricFamily(out, "quillmark_worker_queue_length", "gauge",
                     "Requests waiting for a free worker.");
  AppendMetricSample(out, "quillmark_worker_queue_length", "", load.queued_requests);
}

Metrics::Metrics(std::span<const std::string_view> labels) {
  labels_.reserve(labels.size() + 1);
  for (std::string_view label : labels) {
    labels_.push_back(std::make_unique<LabelCounts>());
    labels_.back()->label = label;
  }
  labels_.push_back(std::make_unique<LabelCounts>());
  labels_.back()->label = kOtherRoute;
}

size_t Metrics::LabelIndex(std::string_view label) const {
  // A dozen labels: a scan is as quick as a hash and needs no table.
  for (size_t i = 0; i + 1 < labels_.size(); ++i) {
    if (labels_[i]->label == label) return i;
  }
  return labels_.size() - 1;
}

void Metrics::RecordRequest(std::string_view label, int status, std::chrono::microseconds elapsed,
                            bool by_listener) {
  LabelCounts& counts = *labels_[LabelIndex(label)];
  const int slot = status >= kFirstStatus && status < kFirstStatus + kStatuses
                       ? status - kFirstStatus
                       : kStatuses - 1;
  counts.by_status[slot].fetch_add(1, std::memory_order_relaxed);
  const int64_t micros = elapsed.count() < 0 ? 0 : elapsed.count();
  size_t bucket = 0;
  while (bucket < kBuckets.size() && static_cast<double>(micros) > kBuckets[bucket] * 1e6) {
    ++bucket;
  }
  counts.buckets[bucket].fetch_add(1, std::memory_order_relaxed);
  counts.micros.fetch_add(static_cast<uint64_t>(micros), std::memory_order_relaxed);
  if (status == 503) {
    (by_listener ? unavailable_listener_ : unavailable_application_)
        .fetch_add(1, std::memory_order_relaxed);
  }
}

void Metrics::RenderRequests(std::string& out) const {
  auto route_label = [](const LabelCounts& counts) {
    return "route=\"" + std::string(counts.label) + "\"";
  };

  AppendMetricFamily(out, "quillmark_http_requests_total", "counter",
                     "Requests answered, by route (\"other\" for a path no route has) and status.");
  for (const auto& counts : labels_) {
    for (int i = 0; i < kStatuses; ++i) {
      const uint64_t n = counts->by_status[i].load(std::memory_order_relaxed);
      if (n == 0) continue;
      AppendMetricSample(
          out, "quillmark_http_requests_total",
          route_label(*counts) + ",status=\"" + std::to_string(kFirstStatus + i) + "\"", n);
    }
  }

  AppendMetricFamily(out, "quillmark_http_request_duration_seconds", "histogram",
                     "Time from a request's arrival to its answer, by route.");
  for (const auto& counts : labels_) {
    // The count is the +Inf bucket as read, so the two agree while requests end.
    uint64_t cumulative = 0;
    std::string labels = route_label(*counts);
    for (size_t b = 0; b < counts->buckets.size(); ++b) {
      cumulative += counts->buckets[b].load(std::memory_order_relaxed);
      const std::string bound = b < kBuckets.size() ? Seconds(kBuckets[b]) : "+Inf";
      AppendMetricSample(out, "quillmark_http_request_duration_seconds_bucket",
                         labels + ",le=\"" + bound + "\"", cumulative);
    }
    out += "quillmark_http_request_duration_seconds_sum{" + labels + "} " +
           Seconds(static_cast<double>(counts->micros.load(std::memory_order_relaxed)) / 1e6) +
           "\n";
    AppendMetricSample(out, "quillmark_http_request_duration_seconds_count", labels, cumulative);
  }
}

}  // namespace quillmark::http

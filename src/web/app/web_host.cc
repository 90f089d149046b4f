#include "web/app/web_host.h"

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/session_store.h"
#include "data/connection.h"
#include "data/connection_pool.h"
#include "data/redact_password.h"
#include "http/metrics.h"
#include "http/origin.h"

namespace quillmark::web {
namespace {

// A scrape every few seconds from several collectors reads the sessions
// table once per this.
constexpr std::chrono::seconds kSessionsCacheTime{5};

// The site's log fields of an answer that names none: the listener's own,
// and the metrics listener's. Nobody signed in; the client is the peer.
std::vector<http::LogField> NoAccountFields(std::string_view peer) {
  return HostApp::LogFields(std::nullopt, peer, peer);
}

// The metrics listener serves one small page to a few collectors.
http::ServerLimits MetricsLimits() {
  http::ServerLimits limits;
  limits.max_connections = 64;
  limits.workers = 1;
  limits.queue = 16;
  limits.io_threads = 1;
  limits.gzip_helpers = 0;  // its page is a few KB
  return limits;
}

http::HttpResponse PlainText(int status, std::string body,
                             std::string_view type = "text/plain; charset=utf-8") {
  http::HttpResponse response;
  response.status = status;
  response.AddHeader("Content-Type", std::string(type));
  response.AddHeader("Cache-Control", "no-store");
  response.body = std::move(body);
  return response;
}

}  // namespace

WebHost::WebHost(HostConfig config)
    : app_(std::move(config)),
      server_(
          app_.config().limits,
          [this](const http::HttpRequest& request) { return app_.Handle(request); },
          [this](int status) { return app_.Refusal(status); }, app_.config().log) {
  app_.UseGzipHelpers(&server_.gzip_helpers());
  server_.HandleOnEventLoop(&HostApp::IsQuick);
  server_.UseLogFormat(app_.config().log_format);
  server_.UseDefaultLogFields(NoAccountFields);
  server_.ObserveRequests([this](const http::FinishedRequest& done) {
    // The listener's own answers name no route: their path may be one.
    std::string_view route = done.response.label;
    if (route.empty()) route = done.target.substr(0, done.target.find_first_of("?#"));
    app_.metrics().requests().RecordRequest(route, done.response.status, done.elapsed,
                                            done.by_listener);
  });
}

void WebHost::Start() {
  const HostConfig& config = app_.config();
  if (config.origins.empty()) http::RequireDerivableOrigins(config.listen, config.secure_cookies);
  const unsigned workers =
      config.limits.workers != 0 ? config.limits.workers : http::DefaultWorkers();
  data::ConfigurePool({.max_idle = config.db_pool_size.value_or(workers)});
  server_.Start(config.listen);
  // Port 0 is known only now; a request that came first got 421.
  if (config.origins.empty()) {
    app_.UseOrigins(http::LoopbackOrigins(config.listen, server_.port(), config.secure_cookies));
  }
  if (config.metrics_listen.empty()) return;
  metrics_server_ = std::make_unique<http::HttpServer>(
      MetricsLimits(), [this](const http::HttpRequest& request) { return Scrape(request); },
      nullptr, config.log);
  metrics_server_->UseLogFormat(config.log_format);
  metrics_server_->UseDefaultLogFields(NoAccountFields);
  try {
    metrics_server_->Start(config.metrics_listen);
  } catch (...) {
    metrics_server_.reset();
    server_.Stop();
    throw;
  }
}

void WebHost::Stop() {
  // First: a scrape reads the site's listener.
  if (metrics_server_) metrics_server_->Stop();
  server_.Stop();
  // Pooling was this host's: off again, which joins the pool's reaper. No
  // worker is left to hand a connection back.
  data::ConfigurePool({});
}

http::HttpResponse WebHost::Scrape(const http::HttpRequest& request) {
  // The counts are the site's own business: a page on a name that merely
  // resolves to this address (DNS rebinding) must not read them.
  if (const std::string* host = request.Header("Host"); host != nullptr && !host->empty()) {
    if (!http::HostNamesListener(*host, request.local)) {
      http::HttpResponse response = PlainText(421, "421\n");
      response.log_note =
          "Host \"" + http::LogSafe(*host, 100) + "\" names none of the listener's addresses";
      return response;
    }
  }
  if (request.RawPath() != "/metrics") return PlainText(404, "404\n");
  if (request.method != "GET" && request.method != "HEAD") {
    http::HttpResponse response = PlainText(405, "405\n");
    response.AddHeader("Allow", "GET, HEAD");
    return response;
  }
  SiteGauges gauges;
  gauges.listener = server_.load();
  // Before the sessions are read, which lends a connection.
  const data::PoolCounts pool = data::PoolConnections(app_.config().db_url);
  gauges.pool_idle = pool.idle;
  gauges.pool_in_use = pool.in_use;
  std::string failure;
  gauges.active_sessions = ActiveSessions(failure);
  http::HttpResponse response =
      PlainText(200, app_.metrics().Render(gauges), http::kMetricsContentType);
  // A collector scrapes every few seconds: only a failure is worth a line.
  response.quiet = failure.empty();
  response.log_note = std::move(failure);
  return response;
}

std::optional<int64_t> WebHost::ActiveSessions(std::string& failure) {
  std::lock_guard lock(sessions_mutex_);
  const auto now = std::chrono::steady_clock::now();
  if (sessions_ && now - sessions_read_at_ < kSessionsCacheTime) return sessions_;
  const HostConfig& config = app_.config();
  try {
    data::Connection conn;
    conn.Open(config.db_url);
    sessions_ = accounts::SessionStore(conn, config.sessions).CountLive(accounts::UnixNow());
    sessions_read_at_ = now;
  } catch (const std::exception& e) {
    app_.metrics().CountDatabaseError();
    failure =
        "active sessions not read: " + http::LogSafe(data::RedactPassword(e.what(), config.db_url));
    sessions_.reset();
  }
  return sessions_;
}

}  // namespace quillmark::web

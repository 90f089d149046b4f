// The web host: the site (HostApp) behind its listener (HttpServer), and
// the metrics (GET /metrics) behind a listener of their own when asked for.
#ifndef QUILLMARK_WEB_APP_WEB_HOST_H_
#define QUILLMARK_WEB_APP_WEB_HOST_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "web/app/host_app.h"
#include "web/app/host_config.h"
#include "http/http_server.h"

namespace quillmark::web {

class WebHost {
 public:
  // Throws Error for an origin or a trusted proxy that doesn't parse.
  explicit WebHost(HostConfig config);
  // Binds config.listen and serves, then config.metrics_listen if given.
  // Without config.origins the site's origins are the loopback ones of the
  // bound port (LoopbackOrigins); where there are none (another address, or
  // Secure cookies) it throws Error before binding. Throws Error when an
  // address can't be bound; then nothing is left listening.
  void Start();
  uint16_t port() const { return server_.port(); }
  // The metrics listener's port; 0 when there is none.
  uint16_t metrics_port() const { return metrics_server_ ? metrics_server_->port() : 0; }
  // See HttpServer::Drain (the metrics listener keeps answering) and
  // HttpServer::Stop (both listeners stop); Stop then turns the database
  // connection pooling Start turned on off, closing the idle connections.
  bool Drain(std::chrono::milliseconds grace) { return server_.Drain(grace); }
  void Stop();

 private:
  // The metrics listener's one handler: GET /metrics, else 404.
  http::HttpResponse Scrape(const http::HttpRequest& request);
  // The live sessions, read at most every few seconds; nullopt when the
  // database can't say.
  std::optional<int64_t> ActiveSessions(std::string& failure);

  HostApp app_;
  http::HttpServer server_;
  std::unique_ptr<http::HttpServer> metrics_server_;
  std::mutex sessions_mutex_;
  std::chrono::steady_clock::time_point sessions_read_at_;
  std::optional<int64_t> sessions_;
};

}  // namespace quillmark::web

#endif  // QUILLMARK_WEB_APP_WEB_HOST_H_

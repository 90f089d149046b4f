// The web host's settings.
#ifndef QUILLMARK_WEB_APP_HOST_CONFIG_H_
#define QUILLMARK_WEB_APP_HOST_CONFIG_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accounts/session_store.h"
#include "accounts/signin.h"
#include "web/app/site_metrics.h"
#include "http/http_server.h"
#include "http/log_line.h"

namespace quillmark::web {

struct HostConfig {
  std::string db_url;                    // the site database (ConnString)
  std::string listen = "127.0.0.1:8080";
  std::string org;                       // the organisation's name (DWNAME)
  // The origins browsers reach the site by ("https://admin.example.org"):
  // a request whose Host names none of them gets 421, and a change must
  // come from one of them. Empty: derived from `listen`, which must then be
  // a loopback address (see LoopbackOrigins).
  std::vector<std::string> origins;
  // Reverse proxies whose X-Forwarded-For is believed: numeric addresses,
  // or CIDR ranges (see ParseAddressRange).
  std::vector<std::string> trusted_proxies;
  // Behind HTTPS: the session cookie is Secure and "__Host-" prefixed
  // (the origins are then given, with https).
  bool secure_cookies = false;
  http::ServerLimits limits;
  // Idle database connections kept open for the next requests; empty: as
  // many as there are workers; 0: none (each request opens its own).
  std::optional<size_t> db_pool_size;
  accounts::SessionPolicy sessions;
  accounts::SigninPolicy signin;
  http::LogSink log;  // empty: stderr
  http::LogFormat log_format = http::LogFormat::kText;
  accounts::Sleeper sleep;  // empty: std::this_thread::sleep_for
  // Where GET /metrics is served ("127.0.0.1:9090", as `listen` takes it);
  // empty: nowhere. Never on `listen`.
  std::string metrics_listen;
  // The counters the host feeds; HostApp makes them when empty.
  std::shared_ptr<SiteMetrics> metrics;
};

}  // namespace quillmark::web

#endif  // QUILLMARK_WEB_APP_HOST_CONFIG_H_

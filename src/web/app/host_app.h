// The site behind the listener: the Host check (a Host naming none of the
// site's origins gets 421), routes, sessions, the access gate, the
// same-origin check, the host pages, and the mapping of every failure to
// its response, which happens in ErrorResponse and nowhere else. Each path
// is one entry of a route table (its methods, who may reach it, its
// handler); a request is looked up there once, then passes the gate.
//
//   /            302 to /class when signed in, else to /login
//   /login       GET the form; POST username and password
//   /logout      POST: ends the session
//   /class       ClassSet   (any signed-in administrator)
//   /admin       adminset   (power 9; others get 403)
//   /branches    the departments (power 9)
//   /history     the history of changes, its restore questions and
//                restores (power 9)
//   /profile     Userset    (any signed-in administrator)
//   /healthz     200 "ok" when the database answers, else 503; no session,
//                and any Host (load balancers probe by address)
//   /favicon.ico 204: the site has none
//   /static/...  the stylesheet and the layout's script, by version
#ifndef QUILLMARK_WEB_APP_HOST_APP_H_
#define QUILLMARK_WEB_APP_HOST_APP_H_

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "web/app/host_config.h"
#include "http/client_address.h"
#include "http/http_message.h"
#include "http/http_server.h"

namespace quillmark::web {

class HostApp {
 public:
  // Throws Error for an origin or a trusted proxy that doesn't parse.
  explicit HostApp(HostConfig config);
  // Never throws: every failure becomes its error page. The response names
  // its route for the metrics, and the account and client for the log line
  // (LogFields).
  http::HttpResponse Handle(const http::HttpRequest& request);
  // The response for a failure: HttpError gives its status,
  // ConversionError 400, ConflictError 409, a database that can't serve
  // now 503 with Retry-After, anything else 500. The failure,
  // without request secrets, goes into the response's log_note.
  http::HttpResponse ErrorResponse(std::exception_ptr failure);
  // The page of a status the listener answers by itself (a request it
  // could not read, too late, too large, or no worker free). Quick: no
  // database, no session.
  http::HttpResponse Refusal(int status) const;
  // True for the requests Handle answers without a database or any wait
  // (the stylesheet, the icon, the sign-in form to a browser without a
  // cookie): they may run on the listener's event loop, so they answer
  // even while every worker waits on the database.
  static bool IsQuick(const http::HttpRequest& request);

  // The origins requests are checked against when config.origins is empty
  // (WebHost derives them once it knows its port). Until they are known,
  // every request but /healthz gets 421. Safe while requests run.
  void UseOrigins(std::vector<std::string> origins);
  // The threads that help compress large pages: the listener's, whose
  // workers run Handle. Without them a page is compressed on the thread
  // that handles it. Before requests run.
  void UseGzipHelpers(http::GzipHelpers* helpers) { gzip_helpers_ = helpers; }

  const HostConfig& config() const { return config_; }
  // The counters this host feeds (config().metrics).
  SiteMetrics& metrics() const { return *config_.metrics; }
  // The route table's paths, the metrics' route labels.
  static std::span<const std::string_view> RoutePaths();
  // The site's fields of a request's log line: the signed-in account (null
  // when none) and the client, which the text line shows where it isn't
  // the connecting `peer`.
  static std::vector<http::LogField> LogFields(std::optional<int64_t> account_id,
                                               std::string_view client, std::string_view peer);

 private:
  using Origins = std::vector<std::string>;
  // What Route learnt, kept even when the route throws.
  struct RouteFacts {
    std::string_view route;
    std::optional<int64_t> account_id;
  };
  http::HttpResponse Route(const http::HttpRequest& request, const std::string& client,
                           RouteFacts& facts);

  HostConfig config_;
  std::atomic<std::shared_ptr<const Origins>> origins_;
  std::vector<http::AddressRange> trusted_proxies_;
  http::GzipHelpers* gzip_helpers_ = nullptr;
};

}  // namespace quillmark::web

#endif  // QUILLMARK_WEB_APP_HOST_APP_H_

#include "web/app/host_app.h"

#include <array>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "data/connection.h"
#include "data/connection_pool.h"
#include "data/recordset.h"
#include "data/redact_password.h"
#include "web/pages/branch_routes.h"
#include "web/pages/component_routes.h"
#include "web/pages/history_routes.h"
#include "web/app/host_error.h"
#include "web/app/number_fields.h"
#include "web/layout/page_layout.h"
#include "web/app/request_input.h"
#include "web/pages/signin_routes.h"
#include "web/layout/static_assets.h"
#include "web/app/visit.h"
#include "http/client_address.h"
#include "http/compression.h"
#include "http/origin.h"
#include "quillmark/errors.h"
#include "runtime/ascii.h"

namespace quillmark::web {

namespace {

// Inline scripts and styles stay allowed: the fragments' alerts are inline.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; object-src 'none'; base-uri 'none'; form-action 'self'; "
    "frame-ancestors 'none'";

void AddCommonHeaders(http::HttpResponse& response) {
  if (response.Header("Cache-Control") == nullptr) response.AddHeader("Cache-Control", "no-store");
  response.AddHeader("X-Content-Type-Options", "nosniff");
  response.AddHeader("X-Frame-Options", "DENY");
  response.AddHeader("Referrer-Policy", "same-origin");
  response.AddHeader("Content-Security-Policy", std::string(kContentSecurityPolicy));
}

// The rule of an integer column, named as the forms label it where they
// show it, for a value the data layer refused.
std::string ColumnRule(std::string_view column) {
  static constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
      {"class_order", "排序"},    {"branch_id", "所属部门"}, {"parent_id", "父栏目"},
      {"user_order", "排序"},     {"user_branch", "所属部门"}, {"user_power", "权限"},
  };
  std::string rule;
  for (const auto& [name, label] : kLabels) {
    if (EqualsIgnoreCase(column, name)) {
      rule += label;
      rule += "（";
      rule += name;
      rule += "）";
      break;
    }
  }
  if (rule.empty()) rule = "字段 " + std::string(column) + " ";
  return rule + "必须是 -32768 到 32767 之间的整数";
}

// Who may reach a route. The gate sends a visitor to the sign-in page and
// answers 403 to too little power, before any handler runs.
enum class Access { kAnyone, kSignedIn, kPower9 };

// The methods the host serves, as a set of bits.
enum Methods : unsigned { kGet = 1, kHead = 2, kPost = 4 };
constexpr unsigned kGetOrHead = kGet | kHead;
constexpr unsigned kAnyMethod = kGet | kHead | kPost;

unsigned MethodBit(std::string_view method) {
  if (method == "GET") return kGet;
  if (method == "HEAD") return kHead;
  if (method == "POST") return kPost;
  return 0;
}

// The Allow header naming `methods`, in the order GET, HEAD, POST.
std::string AllowHeader(unsigned methods) {
  std::string allow;
  for (auto [bit, name] :
       {std::pair(kGet, "GET"), std::pair(kHead, "HEAD"), std::pair(kPost, "POST")}) {
    if ((methods & bit) == 0) continue;
    if (!allow.empty()) allow += ", ";
    allow += name;
  }
  return allow;
}

struct RouteEntry {
  std::string_view path;  // percent-decoded, matched exactly
  unsigned methods;
  // A method outside `methods` gets 405 with this reason and an Allow that
  // names `methods`; when empty, the 404 of a path that isn't there.
  std::string_view refusal;
  Access access;
  http::HttpResponse (*handle)(const RouteEntry& route, Visit& visit);
  std::string_view component = {};  // the component's page method, for its pages
};

// Under the address the pages link (?v= its version) a static file is kept
// for good; under any other it is checked each time. Its gzip bytes are
// made once: it is answered on the event loop.
http::HttpResponse ServeStatic(const RouteEntry& route, Visit& visit) {
  const StaticAsset& asset = *FindStaticAsset(route.path);
  http::HttpResponse file;
  file.AddHeader("ETag", std::string(asset.tag));
  file.AddHeader("Cache-Control", FirstValue(visit.input.query, "v") == asset.version
                                      ? "public, max-age=31536000, immutable"
                                      : "no-cache");
  const std::string* if_none_match = visit.request.Header("If-None-Match");
  if (if_none_match != nullptr && NamesTag(*if_none_match, asset.tag)) {
    file.status = 304;
    file.AddHeader("Vary", "Accept-Encoding");
    return file;
  }
  file.AddHeader("Content-Type", std::string(asset.content_type));
  if (http::AcceptsGzip(visit.request)) {
    file.AddHeader("Content-Encoding", "gzip");
    file.body = asset.gzipped();
  } else {
    file.body = std::string(asset.bytes);
  }
  return file;
}

http::HttpResponse NoFavicon(const RouteEntry&, Visit&) {
  http::HttpResponse none;
  none.status = 204;
  none.AddHeader("Cache-Control", "max-age=86400");
  return none;
}

// For a load balancer or a supervisor: is this host able to serve? Only a
// failure is logged, so a probe every second doesn't fill the log.
http::HttpResponse HealthCheck(const RouteEntry&, Visit& visit) {
  http::HttpResponse response;
  response.AddHeader("Content-Type", "text/plain; charset=utf-8");
  try {
    data::Connection conn;
    conn.Open(visit.config.db_url);
    conn.Query("select 1");
    response.body = "ok";
    response.quiet = true;
  } catch (const std::exception& e) {
    response.status = 503;
    response.body = "database unavailable";
    visit.config.metrics->CountDatabaseError();
    response.log_note =
        "health check: " + http::LogSafe(data::RedactPassword(e.what(), visit.config.db_url));
  }
  return response;
}

http::HttpResponse ToClassPage(const RouteEntry&, Visit&) { return Redirect(302, "/class"); }

http::HttpResponse Login(const RouteEntry&, Visit& visit) { return SigninPage(visit); }
http::HttpResponse Logout(const RouteEntry&, Visit& visit) { return SignoutPage(visit); }
http::HttpResponse Page(const RouteEntry& route, Visit& visit) {
  return ComponentPage(route.path, route.component, visit);
}
http::HttpResponse Branches(const RouteEntry&, Visit& visit) { return BranchPage(visit); }
http::HttpResponse History(const RouteEntry&, Visit& visit) { return HistoryPage(visit); }

constexpr RouteEntry kRoutes[] = {
    {kStylesheetPath, kGetOrHead, "", Access::kAnyone, ServeStatic},
    {kScriptPath, kGetOrHead, "", Access::kAnyone, ServeStatic},
    {"/favicon.ico", kAnyMethod, "", Access::kAnyone, NoFavicon},
    {"/healthz", kGetOrHead, "the health check takes a GET", Access::kAnyone, HealthCheck},
    {"/", kGetOrHead, "method not allowed", Access::kSignedIn, ToClassPage},
    {"/login", kAnyMethod, "", Access::kAnyone, Login},
    {"/logout", kPost, "sign-out takes a POST", Access::kAnyone, Logout},
    {"/class", kAnyMethod, "", Access::kSignedIn, Page, "ClassSet"},
    {"/admin", kAnyMethod, "", Access::kPower9, Page, "adminset"},
    {"/branches", kAnyMethod, "", Access::kPower9, Branches},
    {"/history", kAnyMethod, "", Access::kPower9, History},
    {"/profile", kAnyMethod, "", Access::kSignedIn, Page, "Userset"},
};

constexpr auto kRoutePaths = [] {
  std::array<std::string_view, std::size(kRoutes)> paths;
  for (size_t i = 0; i < paths.size(); ++i) paths[i] = kRoutes[i].path;
  return paths;
}();

const RouteEntry* FindRoute(std::string_view path) {
  for (const RouteEntry& route : kRoutes) {
    if (route.path == path) return &route;
  }
  return nullptr;
}

}  // namespace

std::span<const std::string_view> HostApp::RoutePaths() { return kRoutePaths; }

HostApp::HostApp(HostConfig config) : config_(std::move(config)) {
  if (!config_.log) config_.log = http::LogToStderr;
  if (!config_.metrics) config_.metrics = std::make_shared<SiteMetrics>(RoutePaths());
  if (!config_.sleep) {
    config_.sleep = [](std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); };
  }
  for (std::string& origin : config_.origins) {
    std::optional<std::string> normal = http::NormalizeOrigin(origin);
    if (!normal) throw Error("not an origin (scheme://host[:port]): \"" + origin + "\"");
    origin = std::move(*normal);
  }
  origins_.store(std::make_shared<const Origins>(config_.origins));
  for (const std::string& proxy : config_.trusted_proxies) {
    std::optional<http::AddressRange> range = http::ParseAddressRange(proxy);
    if (!range) throw Error("not a numeric address or CIDR range: \"" + proxy + "\"");
    trusted_proxies_.push_back(*range);
  }
}

void HostApp::UseOrigins(std::vector<std::string> origins) {
  origins_.store(std::make_shared<const Origins>(std::move(origins)));
}

std::vector<http::LogField> HostApp::LogFields(std::optional<int64_t> account_id,
                                               std::string_view client, std::string_view peer) {
  std::vector<http::LogField> fields;
  fields.push_back(account_id ? http::LogField::Integer("account_id", *account_id)
                              : http::LogField::Null("account_id"));
  fields.push_back(http::LogField::Text("client", std::string(client), client != peer));
  return fields;
}

http::HttpResponse HostApp::Handle(const http::HttpRequest& request) {
  const std::string client = http::ClientAddress(request, trusted_proxies_);
  // The session look-up, the page and the look-up after it share one
  // pooled connection, which goes back to the pool when this returns.
  data::SharedConnectionScope one_connection;
  http::HttpResponse response;
  RouteFacts facts;
  try {
    response = Route(request, client, facts);
  } catch (...) {
    response = ErrorResponse(std::current_exception());
  }
  AddCommonHeaders(response);
  http::CompressForClient(request, response, gzip_helpers_);
  if (response.label.empty()) response.label = facts.route;
  response.log_fields = LogFields(facts.account_id, client, request.peer);
  return response;
}

http::HttpResponse HostApp::Route(const http::HttpRequest& request, const std::string& client,
                                  RouteFacts& facts) {
  // Before anything else: the answer to a rebinding page is no page at all.
  // A request without Host (HTTP/1.0; no browser omits it) is taken as meant
  // for the site.
  const std::shared_ptr<const Origins> origins = origins_.load();
  if (request.RawPath() != "/healthz") {
    if (origins->empty()) throw HttpError(421, "the site's origins are not known yet");
    const std::string* host = request.Header("Host");
    if (host != nullptr && !host->empty() && !http::HostIsOneOf(*host, *origins)) {
      throw HttpError(
          421, "Host \"" + http::LogSafe(*host, 100) + "\" names none of the site's origins");
    }
  }
  const unsigned method = MethodBit(request.method);
  if (method == 0) throw HttpError(405, "method not allowed", AllowHeader(kAnyMethod));
  Visit visit{config_,
              request,
              *origins,
              client,
              ReadRequestInput(request),
              RequestSession(config_, request)};
  const RouteEntry* route = FindRoute(visit.input.path);
  if (route != nullptr) facts.route = route->path;
  // Whoever the gate or the page found signed in, even when the page
  // throws; a sign-in names the account it signed in, a sign-out the one
  // it ended.
  struct NoteAccount {
    const Visit& visit;
    RouteFacts& facts;
    ~NoteAccount() {
      if (visit.named_account) {
        facts.account_id = visit.named_account;
      } else if (const std::optional<accounts::SessionUser>& user = visit.session.found_user()) {
        facts.account_id = user->user_id;
      }
    }
  } note_account{visit, facts};
  if (route == nullptr || (route->methods & method) == 0) {
    if (route == nullptr || route->refusal.empty()) throw HttpError(404, "no such page");
    throw HttpError(405, std::string(route->refusal), AllowHeader(route->methods));
  }
  if (route->access != Access::kAnyone) {
    const std::optional<accounts::SessionUser>& user = visit.session.user();
    if (!user) return visit.session.ToSignin();
    if (route->access == Access::kPower9 && !HasPower9(*user)) {
      throw HttpError(403, "the administrator page needs power 9");
    }
  }
  return route->handle(*route, visit);
}

bool HostApp::IsQuick(const http::HttpRequest& request) {
  if (request.method != "GET" && request.method != "HEAD") return false;
  const std::string_view path = request.RawPath();
  if (FindStaticAsset(path) != nullptr || path == "/favicon.ico") return true;
  return path == "/login" && request.Header("Cookie") == nullptr;
}

http::HttpResponse HostApp::Refusal(int status) const {
  http::HttpResponse response = Html(status, RenderErrorPage(status, config_.org));
  AddCommonHeaders(response);
  return response;
}

http::HttpResponse HostApp::ErrorResponse(std::exception_ptr failure) {
  // The database address may carry a password; it never reaches the log,
  // in whatever form a message quotes it.
  auto safe = [this](std::string_view text, size_t max = 200) {
    return http::LogSafe(data::RedactPassword(std::string(text), config_.db_url), max);
  };
  int status = 500;
  std::string detail;
  std::string allow;
  try {
    std::rethrow_exception(failure);
  } catch (const HttpError& e) {
    status = e.status();
    detail = e.what();
    allow = e.allow();
  } catch (const FieldError& e) {
    http::HttpResponse response = Html(400, RenderFieldErrorPage(config_.org, e.message()));
    response.log_note = "error 400: " + std::string(e.what());
    return response;
  } catch (const ColumnValueError& e) {
    http::HttpResponse response =
        Html(400, RenderFieldErrorPage(config_.org, ColumnRule(e.column())));
    response.log_note = "error 400: " + safe(e.driver_message());
    return response;
  } catch (const ConversionError& e) {
    status = 400;
    detail =
        "value of \"" + safe(e.key(), 40) + "\" does not convert: \"" + safe(e.value(), 40) + "\"";
  } catch (const ConflictError& e) {
    status = 409;
    detail = "the row changed or went away before the update";
  } catch (const IdsExhaustedError& e) {
    status = 507;
    detail = e.what();
  } catch (const DatabaseError& e) {
    config_.metrics->CountDatabaseError();
    if (e.IsUnavailable()) {
      // Not ours to fix: say so, and when to try again.
      http::HttpResponse response = Html(503, RenderDatabaseUnavailablePage(config_.org));
      response.AddHeader("Retry-After", "5");
      response.log_note = "database unavailable: " + safe(e.driver_message());
      return response;
    }
    detail = "database error: " + safe(e.driver_message());
  } catch (const MisuseError& e) {
    detail = "misuse of the data layer: " + safe(e.message());
  } catch (const MissingObjectError& e) {
    detail = "missing object: " + safe(e.what());
  } catch (const std::exception& e) {
    detail = "failure: " + safe(e.what());
  } catch (...) {
    detail = "unknown failure";
  }
  http::HttpResponse response = Html(status, RenderErrorPage(status, config_.org));
  response.log_note = "error " + std::to_string(status) + ": " + detail;
  if (!allow.empty()) response.AddHeader("Allow", allow);
  return response;
}

}  // namespace quillmark::web

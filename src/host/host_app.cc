#include "host/host_app.h"

#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "data/connection.h"
#include "data/connection_pool.h"
#include "data/recordset.h"
#include "data/redact_password.h"
#include "host/client_address.h"
#include "host/component_page.h"
#include "host/compression.h"
#include "host/delete_question.h"
#include "host/host_error.h"
#include "host/number_fields.h"
#include "host/origin_check.h"
#include "host/page_layout.h"
#include "host/page_sections.h"
#include "host/password_change.h"
#include "host/request_input.h"
#include "host/session_store.h"
#include "host/signin.h"
#include "host/sql_values.h"
#include "host/static_assets.h"
#include "quillmark/errors.h"
#include "runtime/ascii.h"

namespace quillmark::host {

namespace {

constexpr std::string_view kSigninFailed = "用户名或密码错误，请重试。";
constexpr std::string_view kSessionExpired = "登录已过期，请重新登录";
constexpr std::string_view kSubmitLost = "刚才提交的内容没有保存，登录后请重新填写。";

// Inline scripts and styles stay allowed: the fragments' alerts are inline.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; object-src 'none'; base-uri 'none'; form-action 'self'; "
    "frame-ancestors 'none'";

HttpResponse Html(int status, std::string body) {
  HttpResponse response;
  response.status = status;
  response.AddHeader("Content-Type", "text/html; charset=utf-8");
  response.body = std::move(body);
  return response;
}

HttpResponse Redirect(int status, std::string location) {
  HttpResponse response;
  response.status = status;
  response.AddHeader("Location", std::move(location));
  response.AddHeader("Content-Type", "text/html; charset=utf-8");
  return response;
}

void AddCommonHeaders(HttpResponse& response) {
  if (response.Header("Cache-Control") == nullptr) response.AddHeader("Cache-Control", "no-store");
  response.AddHeader("X-Content-Type-Options", "nosniff");
  response.AddHeader("X-Frame-Options", "DENY");
  response.AddHeader("Referrer-Policy", "same-origin");
  response.AddHeader("Content-Security-Policy", std::string(kContentSecurityPolicy));
}

// Where signing in leads back to: the page and query that were asked for,
// but never a change again: a submit returns to its page's view.
std::string ReturnAfterSignin(const HttpRequest& request) {
  const std::string_view path = request.RawPath();
  if (path == "/") return {};
  const std::string_view query = request.RawQuery();
  bool changes = request.method != "GET" && request.method != "HEAD";
  if (!changes && !query.empty()) {
    try {
      changes = IsStateChanging(request.method, ParseFormUrlEncoded(query), {});
    } catch (const Error&) {
      changes = true;  // a query that doesn't read is not worth coming back to
    }
  }
  if (changes || query.empty()) return std::string(path);
  return std::string(path) + "?" + std::string(query);
}

// The request's own database connection and session, looked up once.
class RequestSession {
 public:
  RequestSession(const HostConfig& config, const HttpRequest& request)
      : config_(config), request_(request) {}

  data::Connection& conn() {
    if (!conn_.IsOpen()) conn_.Open(config_.db_url);
    return conn_;
  }
  SessionStore store() { return SessionStore(conn(), config_.sessions); }

  // The cookie's session ids, as sent. Over HTTPS only the prefixed
  // cookie counts: a plain one may have been planted by a sibling site.
  std::vector<std::string> CookieIds() const {
    const std::string* header = request_.Header("Cookie");
    if (header == nullptr) return {};
    return CookieValues(*header, SessionCookieName(config_.secure_cookies));
  }

  const std::optional<SessionUser>& user() {
    if (!looked_up_) {
      looked_up_ = true;
      std::vector<std::string> ids = CookieIds();
      if (!ids.empty()) {
        SessionStore sessions = store();
        int64_t now = UnixNow();
        for (const std::string& id : ids) {
          user_ = sessions.Find(id, now);
          if (user_) {
            id_ = id;
            break;
          }
        }
        stale_cookie_ = !user_;
      }
    }
    return user_;
  }

  // The id of the session user() found.
  const std::string& id() const { return id_; }

  // A redirect to the sign-in page that also drops a dead cookie. The page
  // is told that the session ended (and whether a submit was lost with it)
  // and where to come back to.
  HttpResponse ToSignin() {
    std::string location = "/login";
    char separator = '?';
    if (stale_cookie_) {
      location += request_.method == "POST" ? "?expired=lost" : "?expired=1";
      separator = '&';
    }
    const std::string back = ReturnAfterSignin(request_);
    if (!back.empty()) {
      location += separator;
      location += "next=" + EncodeQueryValue(back);
    }
    HttpResponse response = Redirect(302, std::move(location));
    if (stale_cookie_) {
      response.AddHeader("Set-Cookie", ClearedSessionCookieHeader(config_.secure_cookies));
    }
    return response;
  }

 private:
  const HostConfig& config_;
  const HttpRequest& request_;
  data::Connection conn_;
  std::optional<SessionUser> user_;
  std::string id_;
  bool looked_up_ = false;
  bool stale_cookie_ = false;
};

bool HasPower9(const SessionUser& user) {
  try {
    return ToInt64(user.user_power) >= 9;
  } catch (const Error&) {
    return false;
  }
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

// One request as a route's handler sees it; the session is looked up at
// most once, by the gate or by the handler.
struct Visit {
  const HostConfig& config;
  const HttpRequest& request;
  std::span<const std::string> origins;  // the site's, normalized
  std::string_view client;               // the client's address (ClientAddress)
  RequestInput input;
  RequestSession session;
};

void RequireSameOrigin(const Visit& visit) {
  if (!IsSameOrigin(visit.request, visit.origins)) {
    throw HttpError(403, "cross-origin request refused");
  }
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
  HttpResponse (*handle)(const RouteEntry& route, Visit& visit);
  std::string_view component = {};  // the component's page method, for its pages
};

// Under the address the pages link (?v= its version) a static file is kept
// for good; under any other it is checked each time. Its gzip bytes are
// made once: it is answered on the event loop.
HttpResponse ServeStatic(const RouteEntry& route, Visit& visit) {
  const StaticAsset& asset = *FindStaticAsset(route.path);
  HttpResponse file;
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
  if (AcceptsGzip(visit.request)) {
    static const std::string gzipped[] = {Gzip(StylesheetAsset().bytes),
                                          Gzip(ScriptAsset().bytes)};
    file.AddHeader("Content-Encoding", "gzip");
    file.body = gzipped[&asset == &StylesheetAsset() ? 0 : 1];
  } else {
    file.body = std::string(asset.bytes);
  }
  return file;
}

HttpResponse NoFavicon(const RouteEntry&, Visit&) {
  HttpResponse none;
  none.status = 204;
  none.AddHeader("Cache-Control", "max-age=86400");
  return none;
}

// For a load balancer or a supervisor: is this host able to serve? Only a
// failure is logged, so a probe every second doesn't fill the log.
HttpResponse HealthCheck(const RouteEntry&, Visit& visit) {
  HttpResponse response;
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
    response.log_note =
        "health check: " + LogSafe(data::RedactPassword(e.what(), visit.config.db_url));
  }
  return response;
}

HttpResponse ToClassPage(const RouteEntry&, Visit&) { return Redirect(302, "/class"); }

HttpResponse Login(const RouteEntry&, Visit& visit) {
  const HostConfig& config = visit.config;
  RequestSession& session = visit.session;
  const std::string next = ReturnTo(FirstValue(visit.input.query, "next")).value_or("");
  const std::string after_signin = next.empty() ? "/class" : next;
  if (visit.request.method != "POST") {
    // The form itself needs no database: a browser still holding a cookie
    // gets it even while the database is away.
    bool signed_in = false;
    bool checked = true;
    try {
      signed_in = session.user().has_value();
    } catch (const DatabaseError& e) {
      if (!e.IsUnavailable()) throw;
      checked = false;
    }
    if (signed_in) return Redirect(302, after_signin);
    std::vector<std::string> notices;
    const std::string expired = FirstValue(visit.input.query, "expired");
    if (!expired.empty()) notices.emplace_back(kSessionExpired);
    if (expired == "lost") notices.emplace_back(kSubmitLost);
    HttpResponse page =
        Html(200, RenderSigninPage(config.org, {.notices = notices, .next = next}));
    // Only a cookie known to be dead is dropped: one that couldn't be
    // checked may still hold a live session.
    if (checked && !session.CookieIds().empty()) {
      page.AddHeader("Set-Cookie", ClearedSessionCookieHeader(config.secure_cookies));
    }
    return page;
  }
  RequireSameOrigin(visit);
  std::string name = FirstValue(visit.input.form, "username");
  std::string password = FirstValue(visit.input.form, "password");
  int64_t now = UnixNow();
  SigninResult result =
      SignIn(session.conn(), name, password, visit.client, config.signin, now, config.sleep);
  if (result.outcome == SigninOutcome::kThrottled) {
    const std::string wait = "登录尝试过多，请 " + std::to_string(result.wait_seconds) + " 秒后再试。";
    HttpResponse page =
        Html(429, RenderSigninPage(config.org, {.message = wait, .name = name, .next = next}));
    page.AddHeader("Retry-After", std::to_string(result.wait_seconds));
    return page;
  }
  if (result.outcome != SigninOutcome::kSignedIn) {
    return Html(200, RenderSigninPage(config.org,
                                      {.message = kSigninFailed, .name = name, .next = next}));
  }
  // A fresh id at every sign-in; whatever the browser held before is void.
  SessionStore sessions = session.store();
  for (const std::string& old_id : session.CookieIds()) sessions.Delete(old_id);
  sessions.DeleteExpired(now);
  std::string id = sessions.Create(result.user_id, now);
  HttpResponse response = Redirect(303, after_signin);
  response.AddHeader("Set-Cookie", SessionCookieHeader(id, config.secure_cookies));
  return response;
}

HttpResponse Logout(const RouteEntry&, Visit& visit) {
  RequireSameOrigin(visit);
  std::vector<std::string> ids = visit.session.CookieIds();
  if (!ids.empty()) {
    SessionStore sessions = visit.session.store();
    for (const std::string& id : ids) sessions.Delete(id);
  }
  HttpResponse response = Redirect(303, "/login");
  response.AddHeader("Set-Cookie", ClearedSessionCookieHeader(visit.config.secure_cookies));
  return response;
}

// The page a done change sends the browser back to: the route's own view
// (the administrator list at the page it was on).
std::string ViewAfterChange(const RouteEntry& route, const RequestInput& input) {
  std::string view(route.path);
  if (route.path == "/admin") {
    const std::string* page = PageValue(input, "page");
    if (page != nullptr && !page->empty())
      view += "?page=" + std::to_string(ToInt16(Value(*page), "page"));
  }
  return view;
}

LayoutInfo Layout(const HostConfig& config, const RouteEntry& route, const SessionUser& user) {
  return {config.org, route.path, user.true_name.empty() ? user.user_name : user.true_name,
          HasPower9(user)};
}

std::string_view OutcomeName(const std::optional<ActionEnd>& end) {
  if (!end) return {};
  return *end == ActionEnd::kDone ? "done" : "refused";
}

// What a delete link leads to: the question, or nullopt for the page's own
// refusal (an administrator deleting their own account).
std::optional<HttpResponse> DeleteQuestion(const RouteEntry& route, Visit& visit) {
  const std::string* id_text = PageValue(visit.input, "id");
  const int16_t id = id_text == nullptr ? 0 : ToInt16(Value(*id_text), "id");
  const SessionUser& user = *visit.session.user();
  data::Connection& conn = visit.session.conn();
  std::string content;
  int status = 200;
  if (route.path == "/class") {
    std::optional<CategoryDeletion> deletion = ReadCategoryDeletion(conn, id);
    if (deletion) {
      content = RenderCategoryDeleteQuestion(*deletion);
    } else {
      status = 404;
      content = RenderNothingToDelete("栏目", id, "/class");
    }
  } else if (route.path == "/admin") {
    if (id == user.user_id) return std::nullopt;
    std::optional<std::string> name = ReadAccountName(conn, id);
    if (name) {
      const std::string* page = PageValue(visit.input, "page");
      const int list_page = page == nullptr || page->empty() ? 0 : ToInt16(Value(*page), "page");
      content = RenderAccountDeleteQuestion(id, *name, list_page);
    } else {
      status = 404;
      content = RenderNothingToDelete("管理员", id, "/admin");
    }
  } else {
    return std::nullopt;  // the profile page has no delete
  }
  return Html(status, RenderPage(Layout(visit.config, route, user), content));
}

// One of the component's pages, for the administrator the gate let in. A
// change the page reports done answers with a redirect to the page's view,
// its messages kept in the session for that view, so a reload never posts
// again; a refused one shows the page as it comes, its alert included.
HttpResponse ComponentPage(const RouteEntry& route, Visit& visit) {
  const HostConfig& config = visit.config;
  RequestInput& input = visit.input;
  const SessionUser& user = *visit.session.user();
  const bool changes = IsStateChanging(visit.request.method, input.query, input.form);
  if (changes) RequireSameOrigin(visit);
  CheckNumberFields(route.path, input);
  CheckPasswordChange(visit.session.conn(), route.path, input, user.user_id, visit.client,
                      config.signin, UnixNow());
  const bool password_change = ChangesPassword(route.path, input);
  const bool is_post = visit.request.method == "POST";
  const std::string* act = PageValue(input, "act");
  if (!is_post && act != nullptr && *act == "del") {
    if (std::optional<HttpResponse> question = DeleteQuestion(route, visit)) return *question;
  }
  const std::string view = ViewAfterChange(route, input);
  const std::string act_shown = act != nullptr ? *act : std::string();
  ComponentOutput output = RunComponentPage({route.component, config.db_url, config.org},
                                             std::move(input.query), std::move(input.form), user);
  const PageOutcome& outcome = output.outcome;
  if (changes && outcome.end == ActionEnd::kDone) {
    SessionStore sessions = visit.session.store();
    // Every other session of a changed password ends; this one goes on.
    if (password_change) sessions.KeepThroughPasswordChange(visit.session.id(), user.user_id);
    sessions.SetNotices(visit.session.id(), outcome.messages);
    return Redirect(303, view);
  }
  // The page may have renamed the signed-in account; the bar shows it now.
  SessionUser shown = user;
  if (changes) visit.session.store().Refresh(shown);
  const bool show_notices = visit.request.method == "GET" && !user.notices.empty();
  LayoutInfo layout = Layout(config, route, shown);
  layout.outcome = OutcomeName(outcome.end);
  layout.act = act_shown;
  if (show_notices) layout.notices = user.notices;
  PageFrame frame = RenderPageFrame(layout);
  // The host's section goes after the fragment, never into it.
  std::string tail;
  AppendUnattached(tail, outcome.unattached);
  tail += frame.tail;
  HttpResponse page = Html(200, std::move(frame.head));
  page.body += output.written;
  page.body_parts.push_back(std::move(output.fragment));
  page.body_parts.push_back(std::move(tail));
  if (show_notices) visit.session.store().ClearNotices(visit.session.id());
  return page;
}

constexpr RouteEntry kRoutes[] = {
    {kStylesheetPath, kGetOrHead, "", Access::kAnyone, ServeStatic},
    {kScriptPath, kGetOrHead, "", Access::kAnyone, ServeStatic},
    {"/favicon.ico", kAnyMethod, "", Access::kAnyone, NoFavicon},
    {"/healthz", kGetOrHead, "the health check takes a GET", Access::kAnyone, HealthCheck},
    {"/", kGetOrHead, "method not allowed", Access::kSignedIn, ToClassPage},
    {"/login", kAnyMethod, "", Access::kAnyone, Login},
    {"/logout", kPost, "sign-out takes a POST", Access::kAnyone, Logout},
    {"/class", kAnyMethod, "", Access::kSignedIn, ComponentPage, "ClassSet"},
    {"/admin", kAnyMethod, "", Access::kPower9, ComponentPage, "adminset"},
    {"/profile", kAnyMethod, "", Access::kSignedIn, ComponentPage, "Userset"},
};

const RouteEntry* FindRoute(std::string_view path) {
  for (const RouteEntry& route : kRoutes) {
    if (route.path == path) return &route;
  }
  return nullptr;
}

}  // namespace

HostApp::HostApp(HostConfig config) : config_(std::move(config)) {
  if (!config_.log) config_.log = LogToStderr;
  if (!config_.sleep) {
    config_.sleep = [](std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); };
  }
  for (std::string& origin : config_.origins) {
    std::optional<std::string> normal = NormalizeOrigin(origin);
    if (!normal) throw Error("not an origin (scheme://host[:port]): \"" + origin + "\"");
    origin = std::move(*normal);
  }
  origins_.store(std::make_shared<const Origins>(config_.origins));
  for (const std::string& proxy : config_.trusted_proxies) {
    std::optional<AddressRange> range = ParseAddressRange(proxy);
    if (!range) throw Error("not a numeric address or CIDR range: \"" + proxy + "\"");
    trusted_proxies_.push_back(*range);
  }
}

void HostApp::UseOrigins(std::vector<std::string> origins) {
  origins_.store(std::make_shared<const Origins>(std::move(origins)));
}

HttpResponse HostApp::Handle(const ReceivedRequest& received) {
  const std::string client = ClientAddress(received.request, trusted_proxies_);
  // The session look-up, the page and the look-up after it share one
  // pooled connection, which goes back to the pool when this returns.
  data::SharedConnectionScope one_connection;
  HttpResponse response;
  try {
    response = Route(received, client);
  } catch (...) {
    response = ErrorResponse(std::current_exception());
  }
  AddCommonHeaders(response);
  CompressForClient(received.request, response);
  // The listener's line shows no forwarded address: the note carries it.
  if (client != received.request.peer) {
    response.log_note = "client " + LogSafe(client, 64) + (response.log_note.empty() ? "" : " ") +
                        response.log_note;
  }
  return response;
}

HttpResponse HostApp::Route(const ReceivedRequest& received, const std::string& client) {
  const HttpRequest& request = received.request;
  // Before anything else: the answer to a rebinding page is no page at all.
  // A request without Host (HTTP/1.0; no browser omits it) is taken as meant
  // for the site.
  const std::shared_ptr<const Origins> origins = origins_.load();
  if (request.RawPath() != "/healthz") {
    if (origins->empty()) throw HttpError(421, "the site's origins are not known yet");
    const std::string* host = request.Header("Host");
    if (host != nullptr && !host->empty() && !HostIsOneOf(*host, *origins)) {
      throw HttpError(421, "Host \"" + LogSafe(*host, 100) + "\" names none of the site's origins");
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
  if (route == nullptr || (route->methods & method) == 0) {
    if (route == nullptr || route->refusal.empty()) throw HttpError(404, "no such page");
    throw HttpError(405, std::string(route->refusal), AllowHeader(route->methods));
  }
  if (route->access != Access::kAnyone) {
    const std::optional<SessionUser>& user = visit.session.user();
    if (!user) return visit.session.ToSignin();
    if (route->access == Access::kPower9 && !HasPower9(*user)) {
      throw HttpError(403, "the administrator page needs power 9");
    }
  }
  return route->handle(*route, visit);
}

bool HostApp::IsQuick(const HttpRequest& request) {
  if (request.method != "GET" && request.method != "HEAD") return false;
  const std::string_view path = request.RawPath();
  if (FindStaticAsset(path) != nullptr || path == "/favicon.ico") return true;
  return path == "/login" && request.Header("Cookie") == nullptr;
}

HttpResponse HostApp::Refusal(int status) const {
  HttpResponse response = Html(status, RenderErrorPage(status, config_.org));
  AddCommonHeaders(response);
  return response;
}

HttpResponse HostApp::ErrorResponse(std::exception_ptr failure) {
  // The database address may carry a password; it never reaches the log,
  // in whatever form a message quotes it.
  auto safe = [this](std::string_view text, size_t max = 200) {
    return LogSafe(data::RedactPassword(std::string(text), config_.db_url), max);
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
    HttpResponse response = Html(400, RenderFieldErrorPage(config_.org, e.message()));
    response.log_note = "error 400: " + std::string(e.what());
    return response;
  } catch (const ColumnValueError& e) {
    HttpResponse response = Html(400, RenderFieldErrorPage(config_.org, ColumnRule(e.column())));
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
    if (e.IsUnavailable()) {
      // Not ours to fix: say so, and when to try again.
      HttpResponse response = Html(503, RenderDatabaseUnavailablePage(config_.org));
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
  HttpResponse response = Html(status, RenderErrorPage(status, config_.org));
  response.log_note = "error " + std::to_string(status) + ": " + detail;
  if (!allow.empty()) response.AddHeader("Allow", allow);
  return response;
}

}  // namespace quillmark::host

#include "host/host_app.h"

#include <optional>
#include <thread>

#include "data/connection.h"
#include "host/component_page.h"
#include "host/host_error.h"
#include "host/origin_check.h"
#include "host/page_layout.h"
#include "host/request_input.h"
#include "host/session_store.h"
#include "host/signin.h"
#include "host/sql_values.h"
#include "quillmark/errors.h"

namespace quillmark::host {

namespace {

constexpr std::string_view kSigninFailed = "用户名或密码错误，请重试。";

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

  // The cookie's session ids, as sent.
  std::vector<std::string> CookieIds() const {
    const std::string* header = request_.Header("Cookie");
    if (header == nullptr) return {};
    return CookieValues(*header, kSessionCookie);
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
          if (user_) break;
        }
        stale_cookie_ = !user_;
      }
    }
    return user_;
  }

  // A redirect to the sign-in page that also drops a dead cookie.
  HttpResponse ToSignin() {
    HttpResponse response = Redirect(302, "/login");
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
  bool looked_up_ = false;
  bool stale_cookie_ = false;
};

std::string_view SchemeOf(const HostConfig& config) {
  return config.secure_cookies ? "https" : "http";
}

void RequireSameOrigin(const HostConfig& config, const HttpRequest& request) {
  if (!IsSameOrigin(request, SchemeOf(config))) {
    throw HttpError(403, "cross-origin request refused");
  }
}

std::string_view MethodOfPage(std::string_view path) {
  if (path == "/class") return "ClassSet";
  if (path == "/admin") return "adminset";
  if (path == "/profile") return "Userset";
  return {};
}

bool HasPower9(const SessionUser& user) {
  try {
    return ToInt64(user.user_power) >= 9;
  } catch (const Error&) {
    return false;
  }
}

}  // namespace

HostApp::HostApp(HostConfig config) : config_(std::move(config)) {
  if (!config_.log) config_.log = LogToStderr;
  if (!config_.sleep) {
    config_.sleep = [](std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); };
  }
}

HttpResponse HostApp::Handle(const ReceivedRequest& received) {
  HttpResponse response;
  try {
    response = Route(received);
  } catch (...) {
    response = ErrorResponse(std::current_exception());
  }
  AddCommonHeaders(response);
  return response;
}

HttpResponse HostApp::Route(const ReceivedRequest& received) {
  const HttpRequest& request = received.request;
  if (received.body_too_large) throw HttpError(413, "request body over the limit");
  if (request.method != "GET" && request.method != "HEAD" && request.method != "POST") {
    throw HttpError(405, "method not allowed", "GET, HEAD, POST");
  }
  RequestInput input = ReadRequestInput(request);
  const bool is_post = request.method == "POST";

  if (input.path == kStylesheetPath && !is_post) {
    HttpResponse css;
    css.AddHeader("Content-Type", "text/css; charset=utf-8");
    css.AddHeader("Cache-Control", "no-cache");
    css.body = std::string(Stylesheet());
    return css;
  }

  if (input.path == "/favicon.ico") {
    HttpResponse none;
    none.status = 204;
    none.AddHeader("Cache-Control", "max-age=86400");
    return none;
  }

  RequestSession session(config_, request);

  if (input.path == "/") {
    if (is_post) throw HttpError(405, "method not allowed", "GET, HEAD");
    return session.user() ? Redirect(302, "/class") : session.ToSignin();
  }

  if (input.path == "/login") {
    if (!is_post) {
      if (session.user()) return Redirect(302, "/class");
      HttpResponse page = Html(200, RenderSigninPage(config_.org, "", ""));
      if (!session.CookieIds().empty()) {
        page.AddHeader("Set-Cookie", ClearedSessionCookieHeader(config_.secure_cookies));
      }
      return page;
    }
    RequireSameOrigin(config_, request);
    std::string name = FirstValue(input.form, "username");
    std::string password = FirstValue(input.form, "password");
    int64_t now = UnixNow();
    SigninResult result =
        SignIn(session.conn(), name, password, config_.signin, now, config_.sleep);
    if (result.outcome != SigninOutcome::kSignedIn) {
      return Html(200, RenderSigninPage(config_.org, kSigninFailed, name));
    }
    // A fresh id at every sign-in; whatever the browser held before is void.
    SessionStore sessions = session.store();
    for (const std::string& old_id : session.CookieIds()) sessions.Delete(old_id);
    sessions.DeleteExpired(now);
    std::string id = sessions.Create(result.user_id, now);
    HttpResponse response = Redirect(303, "/class");
    response.AddHeader("Set-Cookie", SessionCookieHeader(id, config_.secure_cookies));
    return response;
  }

  if (input.path == "/logout") {
    if (!is_post) throw HttpError(405, "sign-out takes a POST", "POST");
    RequireSameOrigin(config_, request);
    std::vector<std::string> ids = session.CookieIds();
    if (!ids.empty()) {
      SessionStore sessions = session.store();
      for (const std::string& id : ids) sessions.Delete(id);
    }
    HttpResponse response = Redirect(303, "/login");
    response.AddHeader("Set-Cookie", ClearedSessionCookieHeader(config_.secure_cookies));
    return response;
  }

  std::string_view method = MethodOfPage(input.path);
  if (method.empty()) throw HttpError(404, "no such page");
  const std::optional<SessionUser>& user = session.user();
  if (!user) return session.ToSignin();
  const bool power9 = HasPower9(*user);
  if (input.path == "/admin" && !power9) {
    throw HttpError(403, "the administrator page needs power 9");
  }
  const bool changes = IsStateChanging(request.method, input.query, input.form);
  if (changes) RequireSameOrigin(config_, request);
  std::string content = RunComponentPage({method, config_.db_url, config_.org},
                                         std::move(input.query), std::move(input.form), *user);
  // The page may have renamed the signed-in account; the bar shows it now.
  SessionUser shown = *user;
  if (changes) session.store().Refresh(shown);
  LayoutInfo layout{config_.org, input.path,
                    shown.true_name.empty() ? shown.user_name : shown.true_name,
                    HasPower9(shown)};
  return Html(200, RenderPage(layout, content));
}

HttpResponse HostApp::ErrorResponse(std::exception_ptr failure) {
  int status = 500;
  std::string detail;
  std::string allow;
  try {
    std::rethrow_exception(failure);
  } catch (const HttpError& e) {
    status = e.status();
    detail = e.what();
    allow = e.allow();
  } catch (const ConversionError& e) {
    status = 400;
    detail = "value of \"" + LogSafe(e.key(), 40) + "\" does not convert: \"" +
             LogSafe(e.value(), 40) + "\"";
  } catch (const ConflictError& e) {
    status = 409;
    detail = "the row changed or went away before the update";
  } catch (const DatabaseError& e) {
    detail = "database error: " + LogSafe(e.driver_message());
  } catch (const MissingObjectError& e) {
    detail = "missing object: " + LogSafe(e.what());
  } catch (const std::exception& e) {
    detail = "failure: " + LogSafe(e.what());
  } catch (...) {
    detail = "unknown failure";
  }
  // The database address may carry a password; it never reaches the log.
  if (!config_.db_url.empty()) {
    std::string safe_url = LogSafe(config_.db_url);
    for (size_t at = detail.find(safe_url); at != std::string::npos;
         at = detail.find(safe_url, at)) {
      detail.replace(at, safe_url.size(), "<database>");
    }
  }
  HttpResponse response = Html(status, RenderErrorPage(status, config_.org));
  response.log_note = "error " + std::to_string(status) + ": " + detail;
  if (!allow.empty()) response.AddHeader("Allow", allow);
  return response;
}

}  // namespace quillmark::host

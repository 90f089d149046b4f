#include "web/pages/signin_routes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "accounts/session_store.h"
#include "accounts/signin.h"
#include "web/layout/page_layout.h"
#include "web/app/session_cookie.h"
#include "quillmark/errors.h"

namespace quillmark::web {
namespace {

constexpr std::string_view kSigninFailed = "用户名或密码错误，请重试。";
constexpr std::string_view kSessionExpired = "登录已过期，请重新登录";
constexpr std::string_view kSubmitLost = "刚才提交的内容没有保存，登录后请重新填写。";

}  // namespace

http::HttpResponse SigninPage(Visit& visit) {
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
    http::HttpResponse page =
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
  int64_t now = accounts::UnixNow();
  accounts::SigninResult result = accounts::SignIn(session.conn(), name, password, visit.client,
                                                   config.signin, now, config.sleep);
  if (config.metrics) {
    if (result.outcome == accounts::SigninOutcome::kThrottled) config.metrics->CountSigninWait();
    if (result.outcome == accounts::SigninOutcome::kWrongCredentials) {
      config.metrics->CountSigninFailure();
    }
  }
  if (result.outcome == accounts::SigninOutcome::kThrottled) {
    const std::string wait =
        "登录尝试过多，请 " + std::to_string(result.wait_seconds) + " 秒后再试。";
    http::HttpResponse page =
        Html(429, RenderSigninPage(config.org, {.message = wait, .name = name, .next = next}));
    page.AddHeader("Retry-After", std::to_string(result.wait_seconds));
    return page;
  }
  if (result.outcome != accounts::SigninOutcome::kSignedIn) {
    return Html(
        200, RenderSigninPage(config.org, {.message = kSigninFailed, .name = name, .next = next}));
  }
  // A fresh id at every sign-in; whatever the browser held before is void.
  // The new session and its entry land together.
  accounts::SessionStore sessions = session.store();
  data::Transaction transaction(session.conn());
  for (const std::string& old_id : session.CookieIds()) sessions.Delete(old_id);
  sessions.DeleteExpired(now);
  std::string id = sessions.Create(result.user_id, now);
  accounts::WriteSessionEntry(session.conn(), "login", "signin", result.user_id, visit.client);
  transaction.Commit();
  http::HttpResponse response = Redirect(303, after_signin);
  response.AddHeader("Set-Cookie", SessionCookieHeader(id, config.secure_cookies));
  visit.named_account = result.user_id;
  return response;
}

http::HttpResponse SignoutPage(Visit& visit) {
  RequireSameOrigin(visit);
  std::vector<std::string> ids = visit.session.CookieIds();
  std::optional<int64_t> signed_out;
  if (!ids.empty()) {
    // Each session ended lands with its entry.
    accounts::SessionStore sessions = visit.session.store();
    data::Transaction transaction(visit.session.conn());
    for (const std::string& id : ids) {
      if (const std::optional<int64_t> account = sessions.Delete(id)) {
        accounts::WriteSessionEntry(visit.session.conn(), "logout", "signout", *account,
                                    visit.client);
        signed_out = account;
      }
    }
    transaction.Commit();
  }
  http::HttpResponse response = Redirect(303, "/login");
  response.AddHeader("Set-Cookie", ClearedSessionCookieHeader(visit.config.secure_cookies));
  visit.named_account = signed_out;
  return response;
}

}  // namespace quillmark::web

#include "web/app/visit.h"

#include <algorithm>
#include <utility>

#include "data/sql_values.h"
#include "web/app/host_error.h"
#include "web/app/session_cookie.h"
#include "http/cookies.h"
#include "http/origin.h"
#include "quillmark/errors.h"

namespace quillmark::web {
namespace {

// Where signing in leads back to: the page and query that were asked for,
// but never a change again: a submit returns to its page's view.
std::string ReturnAfterSignin(const http::HttpRequest& request) {
  const std::string_view path = request.RawPath();
  if (path == "/") return {};
  const std::string_view query = request.RawQuery();
  if (query.empty()) return std::string(path);
  FormPairs pairs;
  try {
    pairs = ParseFormUrlEncoded(query);
  } catch (const Error&) {
    return std::string(path);  // a query that doesn't read is not worth coming back to
  }
  if (!IsStateChanging(request.method, pairs, {})) {
    return std::string(path) + "?" + std::string(query);
  }
  // The view a change leads to keeps the list page it was made from.
  const std::string* page = FindValue(pairs, "page");
  if (page == nullptr || page->empty()) return std::string(path);
  return std::string(path) + "?page=" + EncodeQueryValue(*page);
}

}  // namespace

http::HttpResponse Html(int status, std::string body) {
  http::HttpResponse response;
  response.status = status;
  response.AddHeader("Content-Type", "text/html; charset=utf-8");
  response.body = std::move(body);
  return response;
}

http::HttpResponse Redirect(int status, std::string location) {
  http::HttpResponse response;
  response.status = status;
  response.AddHeader("Location", std::move(location));
  response.AddHeader("Content-Type", "text/html; charset=utf-8");
  return response;
}

std::vector<std::string> RequestSession::CookieIds() const {
  const std::string* header = request_.Header("Cookie");
  if (header == nullptr) return {};
  return http::CookieValues(*header, SessionCookieName(config_.secure_cookies));
}

const std::optional<accounts::SessionUser>& RequestSession::user() {
  if (!looked_up_) {
    looked_up_ = true;
    std::vector<std::string> ids = CookieIds();
    if (!ids.empty()) {
      accounts::SessionStore sessions = store();
      int64_t now = accounts::UnixNow();
      for (const std::string& id : ids) {
        user_ = sessions.Find(id, now, client_);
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

http::HttpResponse RequestSession::ToSignin() {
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
  http::HttpResponse response = Redirect(302, std::move(location));
  if (stale_cookie_) {
    response.AddHeader("Set-Cookie", ClearedSessionCookieHeader(config_.secure_cookies));
  }
  return response;
}

void RequireSameOrigin(const Visit& visit) {
  if (!http::IsSameOrigin(visit.request, visit.origins)) {
    throw HttpError(403, "cross-origin request refused");
  }
}

bool HasPower9(const accounts::SessionUser& user) {
  try {
    return data::ToInt64(user.user_power) >= 9;
  } catch (const Error&) {
    return false;
  }
}

LayoutInfo SignedInLayout(const HostConfig& config, std::string_view path,
                          const accounts::SessionUser& user) {
  return {config.org, path, user.true_name.empty() ? user.user_name : user.true_name,
          HasPower9(user)};
}

http::HttpResponse PageWithNotices(Visit& visit, LayoutInfo layout, int status,
                                   std::string_view content) {
  const accounts::SessionUser& user = *visit.session.user();
  const bool show_notices = visit.request.method != "POST" && !user.notices.empty();
  if (show_notices) layout.notices = user.notices;
  http::HttpResponse page = Html(status, RenderPage(layout, content));
  if (show_notices) visit.session.store().ClearNotices(visit.session.id());
  return page;
}

bool IsStateChanging(std::string_view method, const FormPairs& query, const FormPairs& form) {
  if (method != "GET" && method != "HEAD") return true;
  auto changes = [](const FormPairs& pairs) {
    return std::any_of(pairs.begin(), pairs.end(), [](const auto& kv) {
      return kv.first == "act" && (kv.second == "save" || kv.second == "savenew");
    });
  };
  return changes(query) || changes(form);
}

}  // namespace quillmark::web

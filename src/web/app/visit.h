// One request as the host's handlers see it: its input, its client, and
// its database connection and session, looked up at most once. Shared by
// the host's routes; not for use outside the host.
#ifndef QUILLMARK_WEB_APP_VISIT_H_
#define QUILLMARK_WEB_APP_VISIT_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accounts/session_store.h"
#include "data/connection.h"
#include "web/app/host_config.h"
#include "web/layout/page_layout.h"
#include "web/app/request_input.h"
#include "http/http_message.h"

namespace quillmark::web {

// An HTML answer, and a redirect.
http::HttpResponse Html(int status, std::string body);
http::HttpResponse Redirect(int status, std::string location);

// The request's own database connection and session, looked up once.
class RequestSession {
 public:
  RequestSession(const HostConfig& config, const http::HttpRequest& request)
      : config_(config), request_(request) {}

  data::Connection& conn() {
    if (!conn_.IsOpen()) conn_.Open(config_.db_url);
    return conn_;
  }
  accounts::SessionStore store() { return accounts::SessionStore(conn(), config_.sessions); }

  // The cookie's session ids, as sent. Over HTTPS only the prefixed
  // cookie counts: a plain one may have been planted by a sibling site.
  std::vector<std::string> CookieIds() const;
  // The signed-in administrator, or none.
  const std::optional<accounts::SessionUser>& user();
  // The same if user() has looked already; never looks itself.
  const std::optional<accounts::SessionUser>& found_user() const { return user_; }
  // The client's address, which the history entry of a session found ended
  // names; the Visit sets it.
  void set_client(std::string_view client) { client_ = client; }
  // The id of the session user() found.
  const std::string& id() const { return id_; }

  // A redirect to the sign-in page that also drops a dead cookie. The page
  // is told that the session ended (and whether a submit was lost with it)
  // and where to come back to.
  http::HttpResponse ToSignin();

 private:
  const HostConfig& config_;
  const http::HttpRequest& request_;
  data::Connection conn_;
  std::optional<accounts::SessionUser> user_;
  std::string id_;
  std::string_view client_;
  bool looked_up_ = false;
  bool stale_cookie_ = false;
};

// One request as a route's handler sees it; the session is looked up at
// most once, by the gate or by the handler.
struct Visit {
  // The session is told the client's address.
  Visit(const HostConfig& config_in, const http::HttpRequest& request_in,
        std::span<const std::string> origins_in, std::string_view client_in, RequestInput input_in,
        RequestSession session_in)
      : config(config_in),
        request(request_in),
        origins(origins_in),
        client(client_in),
        input(std::move(input_in)),
        session(std::move(session_in)) {
    session.set_client(client);
  }

  const HostConfig& config;
  const http::HttpRequest& request;
  std::span<const std::string> origins;  // the site's, normalized
  std::string_view client;               // the client's address (ClientAddress)
  RequestInput input;
  RequestSession session;
  // The account a sign-in or a sign-out names for the log line, over the
  // session's.
  std::optional<int64_t> named_account;
};

// Throws HttpError 403 unless the request comes from one of the site's own
// pages.
void RequireSameOrigin(const Visit& visit);

// True for requests that may change data: any method but GET and HEAD, or
// any "act" value "save" or "savenew" (a form may be sent as a plain link
// too). A delete link only leads to the host's question, whose answer is a
// POST.
bool IsStateChanging(std::string_view method, const FormPairs& query, const FormPairs& form);

// Whether the account may manage administrators (power 9 or more).
bool HasPower9(const accounts::SessionUser& user);

// The layout of a signed-in page at `path`: the organisation, who is signed
// in, and the system administrators' pages for power 9.
LayoutInfo SignedInLayout(const HostConfig& config, std::string_view path,
                          const accounts::SessionUser& user);

// The page of `content` in `layout`, showing once the messages the
// session's last change left for it; they are cleared once it is made. A
// POST shows its own outcome and leaves them waiting.
http::HttpResponse PageWithNotices(Visit& visit, LayoutInfo layout, int status,
                                   std::string_view content);

}  // namespace quillmark::web

#endif  // QUILLMARK_WEB_APP_VISIT_H_

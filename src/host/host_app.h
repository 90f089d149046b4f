// The site behind the listener: routes, sessions, the access gate, the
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
//   /profile     Userset    (any signed-in administrator)
//   /healthz     200 "ok" when the database answers, else 503; no session
//   /static/site.css
#ifndef QUILLMARK_HOST_HOST_APP_H_
#define QUILLMARK_HOST_HOST_APP_H_

#include <exception>
#include <string>

#include "host/host_config.h"
#include "host/http_message.h"
#include "host/http_server.h"

namespace quillmark::host {

class HostApp {
 public:
  explicit HostApp(HostConfig config);
  // Never throws: every failure becomes its error page.
  HttpResponse Handle(const ReceivedRequest& received);
  // The response for a failure: HttpError gives its status,
  // ConversionError 400, ConflictError 409, a database that can't serve
  // now 503 with Retry-After, anything else 500. The failure,
  // without request secrets, goes into the response's log_note.
  HttpResponse ErrorResponse(std::exception_ptr failure);
  // The page of a status the listener answers by itself (a request it
  // could not read, too late, too large, or no worker free). Quick: no
  // database, no session.
  HttpResponse Refusal(int status) const;

  const HostConfig& config() const { return config_; }

 private:
  HttpResponse Route(const ReceivedRequest& received);

  HostConfig config_;
};

}  // namespace quillmark::host

#endif  // QUILLMARK_HOST_HOST_APP_H_

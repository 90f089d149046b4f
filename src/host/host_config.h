// The web host's settings.
#ifndef QUILLMARK_HOST_HOST_CONFIG_H_
#define QUILLMARK_HOST_HOST_CONFIG_H_

#include <string>

#include "host/http_server.h"
#include "host/session_store.h"
#include "host/signin.h"

namespace quillmark::host {

struct HostConfig {
  std::string db_url;                    // the site database (ConnString)
  std::string listen = "127.0.0.1:8080";
  std::string org;                       // the organisation's name (DWNAME)
  // Behind HTTPS: the cookie gets Secure and the site's origin is https.
  bool secure_cookies = false;
  ServerLimits limits;
  SessionPolicy sessions;
  SigninPolicy signin;
  LogSink log;    // empty: stderr
  Sleeper sleep;  // empty: std::this_thread::sleep_for
};

}  // namespace quillmark::host

#endif  // QUILLMARK_HOST_HOST_CONFIG_H_

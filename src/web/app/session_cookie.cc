#include "web/app/session_cookie.h"

namespace quillmark::web {

std::string SessionCookieHeader(std::string_view id, bool secure) {
  std::string header = std::string(SessionCookieName(secure)) + "=" + std::string(id) +
                       "; HttpOnly; SameSite=Strict; Path=/";
  if (secure) header += "; Secure";
  return header;
}

std::string ClearedSessionCookieHeader(bool secure) {
  std::string header =
      std::string(SessionCookieName(secure)) + "=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0";
  if (secure) header += "; Secure";
  return header;
}

}  // namespace quillmark::web

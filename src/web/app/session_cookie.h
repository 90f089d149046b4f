// The cookie that carries a session id (accounts/session_store.h) between
// the browser and the host: its name, and the Set-Cookie values that set
// and remove it (http/cookies.h reads it back).
#ifndef QUILLMARK_WEB_APP_SESSION_COOKIE_H_
#define QUILLMARK_WEB_APP_SESSION_COOKIE_H_

#include <string>
#include <string_view>

namespace quillmark::web {

inline constexpr std::string_view kSessionCookie = "qm_session";
// Over HTTPS the cookie is "__Host-" prefixed: the browser then keeps it
// only when it came Secure, for Path=/ and without a Domain, so a sibling
// site on a subdomain cannot plant or shadow one.
inline constexpr std::string_view kSecureSessionCookie = "__Host-qm_session";

// The session cookie's name: the prefixed one when cookies are Secure.
constexpr std::string_view SessionCookieName(bool secure) {
  return secure ? kSecureSessionCookie : kSessionCookie;
}

// Set-Cookie values: the session cookie, and one that removes it; named by
// SessionCookieName(secure).
std::string SessionCookieHeader(std::string_view id, bool secure);
std::string ClearedSessionCookieHeader(bool secure);

}  // namespace quillmark::web

#endif  // QUILLMARK_WEB_APP_SESSION_COOKIE_H_

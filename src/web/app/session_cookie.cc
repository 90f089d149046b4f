#include "web/app/session_cookie.h"

namespace quillmark::web {

std::vector<std::string> CookieValues(std::string_view header, std::string_view name) {
  std::vector<std::string> values;
  size_t start = 0;
  while (start < header.size()) {
    size_t end = header.find(';', start);
    if (end == std::string_view::npos) end = header.size();
    std::string_view pair = header.substr(start, end - start);
    while (!pair.empty() && (pair.front() == ' ' || pair.front() == '\t')) pair.remove_prefix(1);
    while (!pair.empty() && (pair.back() == ' ' || pair.back() == '\t')) pair.remove_suffix(1);
    size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) {
      std::string_view value = pair.substr(eq + 1);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      values.emplace_back(value);
    }
    start = end + 1;
  }
  return values;
}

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

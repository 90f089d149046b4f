#include "host/origin_check.h"

#include <algorithm>

#include "runtime/ascii.h"

namespace quillmark::host {

namespace {

bool IsAuthorityChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == ':' || c == '[' || c == ']' || c == '_';
}

// "host[:port]" lower-cased with a default port dropped; nullopt when it
// holds anything an authority without user info can't.
std::optional<std::string> NormalizeAuthority(std::string_view scheme, std::string_view authority) {
  std::string host = AsciiLower(authority);
  if (host.empty() || !std::all_of(host.begin(), host.end(), [](unsigned char c) {
        return IsAuthorityChar(c);
      })) {
    return std::nullopt;
  }
  size_t bracket = host.rfind(']');
  size_t colon = host.rfind(':');
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
    std::string_view port = std::string_view(host).substr(colon + 1);
    if (port.empty() || !std::all_of(port.begin(), port.end(),
                                     [](unsigned char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    if ((scheme == "http" && port == "80") || (scheme == "https" && port == "443")) {
      host.resize(colon);
    }
  }
  return host;
}

std::optional<std::string> SchemeAndAuthority(std::string_view url, bool allow_rest) {
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string scheme = AsciiLower(url.substr(0, sep));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string_view rest = url.substr(sep + 3);
  size_t end = rest.find_first_of("/?#");
  if (end != std::string_view::npos && !allow_rest) return std::nullopt;
  std::optional<std::string> authority = NormalizeAuthority(scheme, rest.substr(0, end));
  if (!authority) return std::nullopt;
  return scheme + "://" + *authority;
}

}  // namespace

std::optional<std::string> NormalizeOrigin(std::string_view origin) {
  return SchemeAndAuthority(origin, false);
}

std::optional<std::string> OriginOfUrl(std::string_view url) {
  return SchemeAndAuthority(url, true);
}

std::optional<std::string> SiteOrigin(std::string_view scheme, const HttpRequest& request) {
  const std::string* host = request.Header("Host");
  if (host == nullptr) return std::nullopt;
  std::optional<std::string> authority = NormalizeAuthority(scheme, *host);
  if (!authority) return std::nullopt;
  return std::string(scheme) + "://" + *authority;
}

bool IsSameOrigin(const HttpRequest& request, std::string_view scheme) {
  if (const std::string* fetch_site = request.Header("Sec-Fetch-Site")) {
    return *fetch_site == "same-origin";
  }
  std::optional<std::string> site = SiteOrigin(scheme, request);
  if (!site) return false;
  if (const std::string* origin = request.Header("Origin")) {
    std::optional<std::string> theirs = NormalizeOrigin(*origin);
    return theirs && *theirs == *site;
  }
  if (const std::string* referer = request.Header("Referer")) {
    std::optional<std::string> theirs = OriginOfUrl(*referer);
    return theirs && *theirs == *site;
  }
  return false;
}

bool IsStateChanging(std::string_view method, const FormPairs& query, const FormPairs& form) {
  if (method != "GET" && method != "HEAD") return true;
  auto changes = [](const FormPairs& pairs) {
    return std::any_of(pairs.begin(), pairs.end(), [](const auto& kv) {
      return kv.first == "act" &&
             (kv.second == "del" || kv.second == "save" || kv.second == "savenew");
    });
  };
  return changes(query) || changes(form);
}

}  // namespace quillmark::host

#include "host/origin_check.h"

#include <algorithm>

#include "runtime/ascii.h"

namespace quillmark::host {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Capitals are missing on purpose: the caller lower-cases the text first. Leaving out '@' also
// refuses an authority that carries a user name.
bool IsRegNameChar(char c) {
  return (c >= 'a' && c <= 'z') || IsDigit(c) || c == '.' || c == '-' || c == '_';
}

bool IsIpLiteralChar(char c) { return (c >= 'a' && c <= 'f') || IsDigit(c) || c == ':' || c == '.'; }

// "host[:port]" lower-cased, the port written without leading zeros and
// dropped when it is the scheme's default; nullopt unless `authority` is a
// host name or a bracketed IP literal, then at most one port of 1..65535.
// Its output reads back as itself, so normalising twice changes nothing.
std::optional<std::string> NormalizeAuthority(std::string_view scheme, std::string_view authority) {
  // Keeps the lower-cased copy alive for the whole function, as `rest` is a view into it.
  const std::string text = AsciiLower(authority);
  std::string_view rest = text;
  std::string host;
  if (rest.starts_with('[')) {
    const size_t close = rest.find(']');
    // Refuses a bracket that is never closed and the empty "[]". The characters are checked but
    // the address is not parsed.
    if (close == std::string_view::npos || close == 1 ||
        !std::all_of(rest.begin() + 1, rest.begin() + close, IsIpLiteralChar)) {
      return std::nullopt;
    }
    host = rest.substr(0, close + 1);
    rest.remove_prefix(close + 1);
  } else {
    // The host ends at the first ':' or, without one, at the end of the text: find's npos is the
    // largest size_t, so min picks the size.
    const size_t end = std::min(rest.find(':'), rest.size());
    if (end == 0 || !std::all_of(rest.begin(), rest.begin() + end, IsRegNameChar)) {
      return std::nullopt;
    }
    host = rest.substr(0, end);
    rest.remove_prefix(end);
  }
  if (rest.empty()) return host;
  rest.remove_prefix(1);  // the ':'
  if (rest.empty() || !std::all_of(rest.begin(), rest.end(), IsDigit)) return std::nullopt;
  while (rest.size() > 1 && rest.front() == '0') rest.remove_prefix(1);
  // With the leading zeros gone, more than five digits is past 65535. Refusing here also keeps
  // std::stoi from throwing on a number too long for an int.
  if (rest.size() > 5) return std::nullopt;
  const int port = std::stoi(std::string(rest));
  if (port < 1 || port > 65535) return std::nullopt;
  // The default depends on the scheme: under http "example.com:080" becomes "example.com", while
  // under https it becomes "example.com:80".
  if ((scheme == "http" && port == 80) || (scheme == "https" && port == 443)) return host;
  return host + ":" + std::string(rest);
}

std::optional<std::string> SchemeAndAuthority(std::string_view url, bool allow_rest) {
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string scheme = AsciiLower(url.substr(0, sep));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string_view rest = url.substr(sep + 3);
  size_t end = rest.find_first_of("/?#");
  // An origin may have nothing after its authority, so NormalizeOrigin refuses even a trailing
  // slash, while OriginOfUrl cuts the path, query or fragment off.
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

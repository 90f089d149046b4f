#include "http/origin.h"

#include <arpa/inet.h>

#include <algorithm>

#include "http/http_server.h"
#include "quillmark/errors.h"
#include "runtime/ascii.h"

namespace quillmark::http {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsRegNameChar(char c) {
  return (c >= 'a' && c <= 'z') || IsDigit(c) || c == '.' || c == '-' || c == '_';
}

bool IsIpLiteralChar(char c) {
  return (c >= 'a' && c <= 'f') || IsDigit(c) || c == ':' || c == '.';
}

// "host[:port]" lower-cased, the port written without leading zeros and
// dropped when it is the scheme's default; nullopt unless `authority` is a
// host name or a bracketed IP literal, then at most one port of 1..65535.
// Its output reads back as itself, so normalising twice changes nothing.
std::optional<std::string> NormalizeAuthority(std::string_view scheme, std::string_view authority) {
  const std::string text = AsciiLower(authority);
  std::string_view rest = text;
  std::string host;
  if (rest.starts_with('[')) {
    const size_t close = rest.find(']');
    if (close == std::string_view::npos || close == 1 ||
        !std::all_of(rest.begin() + 1, rest.begin() + close, IsIpLiteralChar)) {
      return std::nullopt;
    }
    host = rest.substr(0, close + 1);
    rest.remove_prefix(close + 1);
  } else {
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
  if (rest.size() > 5) return std::nullopt;
  const int port = std::stoi(std::string(rest));
  if (port < 1 || port > 65535) return std::nullopt;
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

namespace {

bool IsLoopback(const ListenAddress& address) {
  unsigned char bytes[sizeof(in6_addr)] = {};
  if (inet_pton(address.ipv6 ? AF_INET6 : AF_INET, address.host.c_str(), bytes) != 1) return false;
  if (!address.ipv6) return bytes[0] == 127;
  static constexpr unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(bytes, bytes + 12, kMappedPrefix)) return bytes[12] == 127;
  return std::all_of(bytes, bytes + 15, [](unsigned char b) { return b == 0; }) && bytes[15] == 1;
}

bool Contains(std::span<const std::string> origins, std::string_view origin) {
  return std::find(origins.begin(), origins.end(), origin) != origins.end();
}

}  // namespace

void RequireDerivableOrigins(std::string_view listen, bool secure) {
  if (!IsLoopback(ParseListenAddress(listen))) {
    throw Error("serving " + std::string(listen) +
                " needs --origin URL (QUILLMARK_ORIGIN): the address browsers use to reach the "
                "site");
  }
  if (secure) {
    throw Error(
        "--secure-cookies needs --origin URL (QUILLMARK_ORIGIN): the https address of the "
        "proxy browsers use to reach the site");
  }
}

std::vector<std::string> LoopbackOrigins(std::string_view listen, uint16_t port, bool secure) {
  RequireDerivableOrigins(listen, secure);
  const ListenAddress address = ParseListenAddress(listen);
  const std::string tail = ":" + std::to_string(port);
  std::vector<std::string> origins;
  for (const std::string& host :
       {std::string("127.0.0.1"), std::string("localhost"), std::string("[::1]"),
        address.ipv6 ? "[" + address.host + "]" : address.host}) {
    std::optional<std::string> origin = NormalizeOrigin("http://" + host + tail);
    if (origin && !Contains(origins, *origin)) origins.push_back(std::move(*origin));
  }
  return origins;
}

bool HostIsOneOf(std::string_view host, std::span<const std::string> origins) {
  return std::any_of(origins.begin(), origins.end(), [host](const std::string& origin) {
    const size_t sep = origin.find("://");
    std::string_view scheme = std::string_view(origin).substr(0, sep);
    std::optional<std::string> authority = NormalizeAuthority(scheme, host);
    return authority && origin.compare(sep + 3, std::string::npos, *authority) == 0;
  });
}

bool HostNamesListener(std::string_view host, std::string_view local) {
  if (local.empty()) return false;
  const std::string port(local.substr(local.rfind(':') + 1));
  const std::string names[] = {"http://" + std::string(local), "http://localhost:" + port,
                               "http://127.0.0.1:" + port, "http://[::1]:" + port};
  return HostIsOneOf(host, names);
}

bool IsSameOrigin(const HttpRequest& request, std::span<const std::string> origins) {
  if (const std::string* fetch_site = request.Header("Sec-Fetch-Site")) {
    if (*fetch_site != "same-origin") return false;
  }
  std::optional<std::string> theirs;
  if (const std::string* origin = request.Header("Origin")) {
    theirs = NormalizeOrigin(*origin);
  } else if (const std::string* referer = request.Header("Referer")) {
    theirs = OriginOfUrl(*referer);
  }
  return theirs && Contains(origins, *theirs);
}

}  // namespace quillmark::http

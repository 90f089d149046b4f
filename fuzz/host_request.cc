// The host's request pieces: origins, the Cookie header, the decoded path,
// query and form, and UTF-8 validation.
//
// Input: lines ("\n"), the first a selector byte string; then an origin, a
// URL, a Host header, a Sec-Fetch-Site header ("-" for none), a request
// target, a body, a Content-Type ("-" for none), a Cookie header and a
// cookie name. Missing lines are empty.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "web/app/host_error.h"
#include "web/app/request_input.h"
#include "web/app/session_cookie.h"
#include "http/cookies.h"
#include "http/http_message.h"
#include "http/origin.h"
#include "reference.h"
#include "runtime/utf8.h"

namespace quillmark::fuzz {
namespace {

std::vector<std::string_view> Lines(std::string_view text, size_t count) {
  std::vector<std::string_view> lines;
  while (lines.size() + 1 < count) {
    const size_t nl = text.find('\n');
    if (nl == std::string_view::npos) break;
    lines.push_back(text.substr(0, nl));
    text.remove_prefix(nl + 1);
  }
  lines.push_back(text);
  lines.resize(count);
  return lines;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "scheme://host[:port]" as NormalizeOrigin writes it: a lower-case scheme
// of http or https; a host of [a-z0-9._-] or a bracketed literal; a port of
// 1..65535 without leading zeros that is not the scheme's default.
bool IsNormalOrigin(std::string_view o) {
  std::string_view scheme;
  if (o.starts_with("http://")) {
    scheme = "http";
  } else if (o.starts_with("https://")) {
    scheme = "https";
  } else {
    return false;
  }
  std::string_view rest = o.substr(scheme.size() + 3);
  size_t host_end = 0;
  if (rest.starts_with('[')) {
    host_end = rest.find(']');
    if (host_end == std::string_view::npos || host_end < 2) return false;
    for (char c : rest.substr(1, host_end - 1)) {
      if (!(IsDigit(c) || (c >= 'a' && c <= 'f') || c == ':' || c == '.')) return false;
    }
    ++host_end;
  } else {
    while (host_end < rest.size() && rest[host_end] != ':') {
      const char c = rest[host_end];
      if (!((c >= 'a' && c <= 'z') || IsDigit(c) || c == '.' || c == '-' || c == '_')) return false;
      ++host_end;
    }
    if (host_end == 0) return false;
  }
  std::string_view port = rest.substr(host_end);
  if (port.empty()) return true;
  if (port[0] != ':' || port.size() < 2 || port.size() > 6 || port[1] == '0') return false;
  long value = 0;
  for (char c : port.substr(1)) {
    if (!IsDigit(c)) return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 65535) return false;
  return !((scheme == "http" && value == 80) || (scheme == "https" && value == 443));
}

void CheckOrigins(std::string_view origin, std::string_view url) {
  using http::NormalizeOrigin;
  using http::OriginOfUrl;
  const std::optional<std::string> normal = http::NormalizeOrigin(origin);
  if (normal) {
    FUZZ_CHECK(IsNormalOrigin(*normal), Shown(origin) + " -> " + Shown(*normal));
    FUZZ_CHECK(http::NormalizeOrigin(*normal) == normal, Shown(*normal));
    // An origin is also a URL, and a path after it changes nothing.
    FUZZ_CHECK(http::OriginOfUrl(origin) == normal, Shown(origin));
    FUZZ_CHECK(http::OriginOfUrl(*normal + "/a?b#c") == normal, Shown(*normal));
  }
  const std::optional<std::string> of_url = http::OriginOfUrl(url);
  if (of_url) {
    FUZZ_CHECK(IsNormalOrigin(*of_url), Shown(url) + " -> " + Shown(*of_url));
    FUZZ_CHECK(http::NormalizeOrigin(*of_url) == of_url, Shown(*of_url));
  }
}

// The site's origins are the one its Host would give under `scheme`, when
// that is an origin; the Host header itself plays no part in the check.
void CheckSameOrigin(std::string_view origin, std::string_view url, std::string_view host_header,
                     std::string_view fetch_site, uint8_t selector) {
  http::HttpRequest request;
  request.method = "POST";
  request.target = "/";
  if (selector & 1) request.headers.emplace_back("hOsT", std::string(host_header));
  if (fetch_site != "-") request.headers.emplace_back("Sec-Fetch-Site", std::string(fetch_site));
  if (selector & 2) request.headers.emplace_back("Origin", std::string(origin));
  if (selector & 4) request.headers.emplace_back("referer", std::string(url));
  const std::string scheme = selector & 8 ? "https" : "http";
  std::vector<std::string> site;
  if (std::optional<std::string> own =
          http::NormalizeOrigin(scheme + "://" + std::string(host_header))) {
    site.push_back(*own);
  }
  // The Host check agrees with normalising the Host as an origin's authority.
  FUZZ_CHECK(http::HostIsOneOf(host_header, site) == !site.empty(), Shown(host_header));
  const bool same = http::IsSameOrigin(request, site);
  if (fetch_site != "-" && fetch_site != "same-origin") {
    FUZZ_CHECK(!same, Shown(fetch_site));
    return;
  }
  if (!same) return;
  // A request the check lets through names one of the site's origins.
  FUZZ_CHECK(site.size() == 1 && IsNormalOrigin(site[0]), Shown(host_header));
  const std::optional<std::string> theirs =
      selector & 2 ? http::NormalizeOrigin(origin) : http::OriginOfUrl(url);
  FUZZ_CHECK(theirs == site[0], Shown(origin) + " / " + Shown(url));
}

// Cookie pairs by ";", blanks (space, tab) trimmed, the name before the
// first "=" compared exactly, one pair of surrounding quotes dropped.
std::vector<std::string> ReferenceCookieValues(std::string_view header, std::string_view name) {
  std::vector<std::string> values;
  std::string pair;
  auto finish = [&] {
    size_t b = 0;
    size_t e = pair.size();
    while (b < e && (pair[b] == ' ' || pair[b] == '\t')) ++b;
    while (e > b && (pair[e - 1] == ' ' || pair[e - 1] == '\t')) --e;
    const std::string_view p = std::string_view(pair).substr(b, e - b);
    const size_t eq = p.find('=');
    if (eq != std::string_view::npos && p.substr(0, eq) == name) {
      std::string_view v = p.substr(eq + 1);
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      values.emplace_back(v);
    }
    pair.clear();
  };
  for (char c : header) {
    if (c == ';') {
      finish();
    } else {
      pair += c;
    }
  }
  finish();
  return values;
}

void CheckRequestInput(std::string_view target, std::string_view body,
                       std::string_view content_type, bool post) {
  http::HttpRequest request;
  request.method = post ? "POST" : "GET";
  request.target = std::string(target);
  request.body = std::string(body);
  if (content_type != "-") request.headers.emplace_back("content-type", std::string(content_type));
  const size_t path_end = target.find_first_of("?#");
  const std::string_view raw_path = target.substr(0, path_end);
  std::string_view raw_query;
  if (const size_t q = target.find('?'); q != std::string_view::npos) {
    raw_query = target.substr(q + 1);
    raw_query = raw_query.substr(0, raw_query.find('#'));
  }
  web::RequestInput input;
  try {
    input = web::ReadRequestInput(request);
  } catch (const web::HttpError& e) {
    FUZZ_CHECK(e.status() == 400 || e.status() == 415, std::to_string(e.status()));
    if (e.status() == 415) FUZZ_CHECK(post, "415 for a GET");
    return;
  }
  const std::optional<std::string> path = ReferenceDecode(raw_path, false);
  FUZZ_CHECK(path && *path == input.path && IsUtf8(*path), Shown(raw_path));
  const std::optional<Pairs> query = ReferenceParseForm(raw_query);
  FUZZ_CHECK(query && *query == input.query, Shown(raw_query));
  if (post) {
    const std::optional<Pairs> form = ReferenceParseForm(body);
    FUZZ_CHECK(form && *form == input.form, Shown(body));
  } else {
    FUZZ_CHECK(input.form.empty(), "a form on a GET");
  }
  for (const FormPairs* pairs : {&input.query, &input.form}) {
    for (const auto& [key, value] : *pairs) {
      FUZZ_CHECK(IsUtf8(key) && IsUtf8(value), Shown(key) + "=" + Shown(value));
    }
  }
}

}  // namespace
}  // namespace quillmark::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillmark;
  using namespace quillmark::fuzz;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> f = Lines(text, 10);
  const uint8_t selector = f[0].empty() ? 0 : static_cast<uint8_t>(f[0][0]);

  for (std::string_view piece : f) FUZZ_CHECK(IsValidUtf8(piece) == IsUtf8(piece), Shown(piece));
  FUZZ_CHECK(IsValidUtf8(text) == IsUtf8(text), Shown(text));

  CheckOrigins(f[1], f[2]);
  CheckSameOrigin(f[1], f[2], f[3], f[4], selector);
  CheckRequestInput(f[5], f[6], f[7], (selector & 16) != 0);

  const std::vector<std::string> cookies = http::CookieValues(f[8], f[9]);
  FUZZ_CHECK(cookies == ReferenceCookieValues(f[8], f[9]), Shown(f[8]) + " / " + Shown(f[9]));
  return 0;
}

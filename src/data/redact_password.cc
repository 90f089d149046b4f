#include "data/redact_password.h"

#include <libpq-fe.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "quillmark/form_urlencoded.h"
#include "runtime/ascii.h"

namespace quillmark::data {

namespace {

constexpr std::string_view kRedacted = "********";

// A malformed escape leaves the text as written, which is still noted.
std::string PercentDecoded(std::string_view text) {
  return PercentDecode(text, /*plus_is_space=*/false).value_or(std::string(text));
}

// Everything in the string that may be a password, generously: libpq may
// quote part of a malformed URI back, and a password that holds "@" or "/"
// unencoded splits where a parser would not expect it.
std::vector<std::string> PasswordCandidates(std::string_view uri) {
  std::vector<std::string> found;
  auto add = [&found](std::string_view text) {
    if (text.empty()) return;
    found.emplace_back(text);
    std::string decoded = PercentDecoded(text);
    if (decoded != text && !decoded.empty()) found.push_back(std::move(decoded));
  };

  const size_t scheme_end = uri.find("://");
  if (scheme_end != std::string_view::npos) {
    const size_t start = scheme_end + 3;
    const size_t colon = uri.find(':', start);
    const size_t query = uri.find('?', start);
    // user:password@ ends at one of the "@" that follow; libpq takes the
    // first, so the pieces between later ones before the query are quoted
    // back as a host name.
    size_t previous = std::string_view::npos;
    for (size_t at = uri.find('@', start); at != std::string_view::npos;
         at = uri.find('@', at + 1)) {
      if (colon == std::string_view::npos || at < colon) continue;
      add(uri.substr(colon + 1, at - colon - 1));
      if (previous != std::string_view::npos && at < query) {
        add(uri.substr(previous + 1, at - previous - 1));
      }
      previous = at;
    }
    if (previous != std::string_view::npos && previous < query) {
      // What follows the last "@" up to the path is the host libpq saw.
      const size_t host_end = uri.find_first_of("/?", previous + 1);
      const size_t first_at = uri.find('@', colon);
      if (first_at != previous) {
        add(uri.substr(first_at + 1, host_end == std::string_view::npos ? std::string_view::npos
                                                                        : host_end - first_at - 1));
      }
    }
  }
  // ?password=…&sslpassword=…
  const size_t query = uri.find('?');
  if (query != std::string_view::npos) {
    std::string_view rest = uri.substr(query + 1);
    while (!rest.empty()) {
      const size_t amp = rest.find('&');
      const std::string_view pair = rest.substr(0, amp);
      const size_t eq = pair.find('=');
      if (eq != std::string_view::npos) {
        const std::string key = PercentDecoded(pair.substr(0, eq));
        if (EqualsIgnoreCase(key, "password") || EqualsIgnoreCase(key, "sslpassword")) {
          add(pair.substr(eq + 1));
        }
      }
      if (amp == std::string_view::npos) break;
      rest = rest.substr(amp + 1);
    }
  }
  // And the password as libpq itself reads it, when it can.
  const std::string text(uri);
  if (PQconninfoOption* options = PQconninfoParse(text.c_str(), nullptr)) {
    for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
      const std::string_view keyword = o->keyword;
      if ((keyword == "password" || keyword == "sslpassword") && o->val != nullptr) {
        add(o->val);
      }
    }
    PQconninfoFree(options);
  }
  // Longest first, so a password containing a shorter candidate goes whole.
  std::sort(found.begin(), found.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return found;
}

}  // namespace

std::string RedactPassword(std::string message, std::string_view connection_string) {
  for (const std::string& secret : PasswordCandidates(connection_string)) {
    for (size_t at = message.find(secret); at != std::string::npos;
         at = message.find(secret, at + kRedacted.size())) {
      message.replace(at, secret.size(), kRedacted);
    }
  }
  return message;
}

}  // namespace quillmark::data

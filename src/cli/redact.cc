#include "cli/redact.h"

#include <algorithm>
#include <vector>

#include "quillmark/object_context.h"

namespace quillmark::cli {
namespace {

std::vector<std::string>& Secrets() {
  static std::vector<std::string> secrets;
  return secrets;
}

void Note(std::string secret) {
  if (secret.empty()) return;
  auto& secrets = Secrets();
  if (std::find(secrets.begin(), secrets.end(), secret) == secrets.end()) {
    secrets.push_back(std::move(secret));
  }
}

void NoteBothSpellings(std::string_view secret) {
  Note(std::string(secret));
  // A secret may be shown in either spelling, so both are noted.
  if (auto decoded = PercentDecode(secret, /*plus_is_space=*/false)) Note(*std::move(decoded));
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// "password=VALUE" anywhere: URL query parameters and key/value strings.
void NotePasswordParameters(std::string_view text) {
  constexpr std::string_view kKey = "password";
  for (size_t at = 0; at + kKey.size() <= text.size(); ++at) {
    bool match = true;
    for (size_t k = 0; k < kKey.size() && match; ++k) match = Lower(text[at + k]) == kKey[k];
    if (!match) continue;
    size_t i = at + kKey.size();
    while (i < text.size() && IsBlank(text[i])) ++i;
    if (i >= text.size() || text[i] != '=') continue;
    ++i;
    while (i < text.size() && IsBlank(text[i])) ++i;
    std::string value;
    if (i < text.size() && text[i] == '\'') {
      for (++i; i < text.size() && text[i] != '\''; ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        value.push_back(text[i]);
      }
    } else {
      for (; i < text.size() && !IsBlank(text[i]) && text[i] != '&' && text[i] != '#'; ++i) {
        value.push_back(text[i]);
      }
    }
    NoteBothSpellings(value);
  }
}

// "scheme://user:PASSWORD@host…"
void NoteUserInfoPassword(std::string_view text) {
  size_t scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return;
  size_t start = scheme_end + 3;
  size_t authority_end = text.find_first_of("/?#", start);
  std::string_view authority = text.substr(
      start, authority_end == std::string_view::npos ? std::string_view::npos
                                                     : authority_end - start);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return;
  std::string_view user_info = authority.substr(0, at);
  size_t colon = user_info.find(':');
  if (colon == std::string_view::npos) return;
  NoteBothSpellings(user_info.substr(colon + 1));
}

}  // namespace

void NoteConnectionSecrets(std::string_view connection_string) {
  NoteUserInfoPassword(connection_string);
  NotePasswordParameters(connection_string);
}

std::string Redact(std::string_view text) {
  std::string out(text);
  // Longest first, so a secret that contains another is replaced whole.
  std::vector<std::string> secrets = Secrets();
  std::sort(secrets.begin(), secrets.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& secret : secrets) {
    for (size_t at = out.find(secret); at != std::string::npos;
         at = out.find(secret, at + 3)) {
      out.replace(at, secret.size(), "***");
    }
  }
  return out;
}

}  // namespace quillmark::cli

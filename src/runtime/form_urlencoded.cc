/*
 * Turns form-encoded text into key and value pairs, in order and with duplicates kept.
 * ParseFormUrlEncoded cuts at & and = first and decodes the pieces afterwards, so an escaped %26
 * or %3D stays data. One malformed escape makes the whole parse throw Error, where a direct
 * PercentDecode call returns nullopt.
 */
#include "quillmark/form_urlencoded.h"

#include "quillmark/errors.h"

namespace quillmark {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Decode(std::string_view s) {
  std::optional<std::string> out = PercentDecode(s, /*plus_is_space=*/true);
  // The text itself stays out of the message: it may hold a password.
  if (!out) throw Error("malformed percent escape in form data");
  return *std::move(out);
}

}  // namespace

std::optional<std::string> PercentDecode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+' && plus_is_space) {
      out += ' ';
    } else if (c == '%') {
      // A missing digit counts as a bad one, so a trailing "%4" fails without a read past the end.
      int hi = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
      int lo = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
      if (hi < 0 || lo < 0) return std::nullopt;
      // "%2B" gives 2 * 16 + 11 = 43, a plus sign that isn't turned into a space.
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

FormPairs ParseFormUrlEncoded(std::string_view text) {
  FormPairs pairs;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view field = text.substr(start, end - start);
    if (!field.empty()) {
      // The first = splits, so "a=b=c" gives "a" and "b=c".
      size_t eq = field.find('=');
      if (eq == std::string_view::npos) {
        pairs.emplace_back(Decode(field), std::string());
      } else {
        pairs.emplace_back(Decode(field.substr(0, eq)), Decode(field.substr(eq + 1)));
      }
    }
    // After the last field this is size + 1, which ends the loop.
    start = end + 1;
  }
  return pairs;
}

}  // namespace quillmark

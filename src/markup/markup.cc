/*
 * Builds HTML and script fragments from text. The escapers work in one pass over the bytes, which
 * leaves multi-byte UTF-8 characters intact, and IndentText returns a view into a constant, so it
 * allocates nothing.
 */
#include "markup/markup.h"

namespace quillmark {

void AppendHtmlEscaped(std::string& out, std::string_view text) {
  // Start of the stretch not copied yet. For a&b, the & at index 1 copies the a, adds the entity
  // and moves this to 2; the final append copies the b.
  size_t plain_from = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char* entity = nullptr;
    switch (text[i]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      case '\'': entity = "&#39;"; break;
      default: continue;
    }
    out.append(text, plain_from, i - plain_from);
    out.append(entity);
    plain_from = i + 1;
  }
  out.append(text, plain_from, std::string_view::npos);
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendHtmlEscaped(out, text);
  return out;
}

std::string AlertScript(std::string_view message) {
  std::string out = "<script>alert('";
  out.reserve(out.size() + message.size() + 16);
  for (char c : message) {
    switch (c) {
      case '\\': out += "\\u005c"; break;
      case '\'': out += "\\u0027"; break;
      case '"': out += "\\u0022"; break;
      case '\r': out += "\\u000d"; break;
      case '\n': out += "\\u000a"; break;
      // Keeps a closing script tag inside the message from ending the script element early.
      case '<': out += "\\u003c"; break;
      default: out += c;
    }
  }
  out += "');</script>";
  return out;
}

std::string AlertScript(std::span<const std::string> messages) {
  std::string joined;
  for (const std::string& message : messages) joined += message;
  return AlertScript(joined);
}

std::string_view IndentText(int depth) {
  // Each glyph is three bytes of UTF-8, so the last d characters are the
  // last 3 * d bytes.
  constexpr int kGlyphs = 19;
  constexpr size_t kGlyphBytes = 3;
  static_assert(kIndentGlyphs.size() == kGlyphs * kGlyphBytes);
  if (depth <= 0) return {};
  if (depth > kGlyphs) depth = kGlyphs;
  // Depth 2 starts at byte 57 - 6 = 51, leaving the last two glyphs. The clamp above keeps the
  // subtraction from wrapping below zero.
  return kIndentGlyphs.substr(kIndentGlyphs.size() - kGlyphBytes * static_cast<size_t>(depth));
}

}  // namespace quillmark

// The fragment helpers: HtmlEscape leaves no markup character raw and reads
// back as the text; AlertScript's string holds nothing that ends it or the
// script and reads back as the message; IndentText is the tail of the
// glyphs by code points.
//
// Input: the text; its first two bytes also give IndentText a depth.
#include "markup/markup.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"

namespace quillmark::fuzz {
namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool ContainsIgnoreAsciiCase(std::string_view text, std::string_view part) {
  for (size_t i = 0; i + part.size() <= text.size(); ++i) {
    bool same = true;
    for (size_t j = 0; j < part.size() && same; ++j) {
      char a = text[i + j];
      char b = part[j];
      if (IsAsciiLetter(a)) a = static_cast<char>(a | 0x20);
      if (IsAsciiLetter(b)) b = static_cast<char>(b | 0x20);
      same = a == b;
    }
    if (same) return true;
  }
  return false;
}

// Reads escaped text back, accepting only the five entities the escaper
// writes; a "&" that starts anything else is a failure.
std::string Unescape(std::string_view html) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
  std::string out;
  for (size_t i = 0; i < html.size();) {
    const char c = html[i];
    FUZZ_CHECK(c != '<' && c != '>' && c != '"' && c != '\'', "raw markup in " + Shown(html));
    if (c != '&') {
      out += c;
      ++i;
      continue;
    }
    bool known = false;
    for (const auto& [entity, plain] : kEntities) {
      if (html.substr(i).starts_with(entity)) {
        out += plain;
        i += entity.size();
        known = true;
        break;
      }
    }
    FUZZ_CHECK(known, "a & that starts no entity of ours in " + Shown(html));
  }
  return out;
}

// Reads the script string back: only \u005c \u0027 \u0022 \u000d \u000a
// \u003c may stand for a byte, and none of those bytes may appear raw.
std::string ReadScriptString(std::string_view body) {
  std::string out;
  for (size_t i = 0; i < body.size();) {
    const char c = body[i];
    FUZZ_CHECK(c != '\'' && c != '"' && c != '\r' && c != '\n' && c != '<',
               "raw character ending the string in " + Shown(body));
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    FUZZ_CHECK(body.size() - i >= 6 && body.substr(i, 4) == "\\u00", Shown(body.substr(i)));
    const std::string_view code = body.substr(i + 4, 2);
    char plain = 0;
    if (code == "5c")
      plain = '\\';
    else if (code == "27")
      plain = '\'';
    else if (code == "22")
      plain = '"';
    else if (code == "0d")
      plain = '\r';
    else if (code == "0a")
      plain = '\n';
    else if (code == "3c")
      plain = '<';
    FUZZ_CHECK(plain != 0, "unexpected escape in " + Shown(body.substr(i, 6)));
    out += plain;
    i += 6;
  }
  return out;
}

}  // namespace
}  // namespace quillmark::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillmark;
  using namespace quillmark::fuzz;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string escaped = HtmlEscape(text);
  FUZZ_CHECK(Unescape(escaped) == text, Shown(text) + " escaped to " + Shown(escaped));
  std::string appended = "x<";
  AppendHtmlEscaped(appended, text);
  FUZZ_CHECK(appended == "x<" + escaped, Shown(appended));

  const std::string script = AlertScript(text);
  constexpr std::string_view kOpen = "<script>alert('";
  constexpr std::string_view kClose = "');</script>";
  FUZZ_CHECK(script.starts_with(kOpen) && script.ends_with(kClose) &&
                 script.size() >= kOpen.size() + kClose.size(),
             Shown(script));
  const std::string_view body =
      std::string_view(script).substr(kOpen.size(), script.size() - kOpen.size() - kClose.size());
  FUZZ_CHECK(!ContainsIgnoreAsciiCase(body, "</script"), Shown(body));
  FUZZ_CHECK(!ContainsIgnoreAsciiCase(body, "<!--"), Shown(body));
  FUZZ_CHECK(ReadScriptString(body) == text, Shown(text) + " became " + Shown(body));

  int depth = 0;
  if (size >= 2) depth = static_cast<int16_t>(data[0] | (data[1] << 8));
  const std::string_view indent = IndentText(depth);
  const int glyphs = depth <= 0 ? 0 : depth > 19 ? 19 : depth;
  std::string expected;
  for (int i = 0; i < glyphs - 1; ++i) expected += "\u2503";
  if (glyphs > 0) expected += "\u2520";
  FUZZ_CHECK(indent == expected, std::to_string(depth) + " gave " + Shown(indent));
  return 0;
}

// Fragment helpers shared by the pages: pure functions over UTF-8 text.
#ifndef QUILLMARK_MARKUP_MARKUP_H_
#define QUILLMARK_MARKUP_MARKUP_H_

#include <span>
#include <string>
#include <string_view>

namespace quillmark {

// "&" "<" ">" '"' "'" as "&amp;" "&lt;" "&gt;" "&quot;" "&#39;".
std::string HtmlEscape(std::string_view text);
// Appends the escaped text to `out` (the hot path of the list pages).
void AppendHtmlEscaped(std::string& out, std::string_view text);

// "<script>alert('" + message + "');</script>", the message escaped for a
// single-quoted script string: backslash, both quotes, CR, LF and "<" as
// \u005c \u0027 \u0022 \u000d \u000a \u003c. Nothing is HTML-escaped.
std::string AlertScript(std::string_view message);
// The alert of several sentences, one after another.
std::string AlertScript(std::span<const std::string> messages);

// 18 times U+2503 then one U+2520.
inline constexpr std::string_view kIndentGlyphs =
    "┃┃┃┃┃┃┃┃┃┃┃┃┃┃┃┃┃┃┠";

// The last d characters (code points) of kIndentGlyphs; all 19 for d >= 19,
// nothing for d <= 0.
std::string_view IndentText(int depth);

}  // namespace quillmark

#endif  // QUILLMARK_MARKUP_MARKUP_H_

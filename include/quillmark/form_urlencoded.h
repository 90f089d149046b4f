// Percent escapes and application/x-www-form-urlencoded text: how a host
// reads a request's query string, form and path, and the data layer the
// parts of a connection string.
#ifndef QUILLMARK_FORM_URLENCODED_H_
#define QUILLMARK_FORM_URLENCODED_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmark {

// Ordered key/value pairs, as a query string or a form carries them.
using FormPairs = std::vector<std::pair<std::string, std::string>>;

// Decodes %XX escapes (and "+" as a space when `plus_is_space`); nullopt on
// a malformed escape. Every byte is kept, NUL included.
std::optional<std::string> PercentDecode(std::string_view text, bool plus_is_space);

// Decodes application/x-www-form-urlencoded text ("+" is a space, %XX a
// byte). Keys and values keep every byte, NUL included. Throws Error on a
// malformed escape.
FormPairs ParseFormUrlEncoded(std::string_view text);

}  // namespace quillmark

#endif  // QUILLMARK_FORM_URLENCODED_H_

// Text for error messages: what a user or a server sent, shaped so that a
// message stays one readable line.
#ifndef QUILLMARK_RUNTIME_MESSAGE_TEXT_H_
#define QUILLMARK_RUNTIME_MESSAGE_TEXT_H_

#include <string>
#include <string_view>

namespace quillmark {

// `value` as it was sent, but at most 64 bytes (then "...") and with control
// characters written as \xHH.
std::string ShowValue(std::string_view value);

// `text` without the newlines and blanks that end it (libpq ends its
// messages with a newline); null gives "".
std::string TrimmedMessage(const char* text);

}  // namespace quillmark

#endif  // QUILLMARK_RUNTIME_MESSAGE_TEXT_H_

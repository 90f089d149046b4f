/*
 * Shapes text for error messages, either by copying a limited number of bytes with escapes or by
 * cutting blanks off the end.
 */
#include "runtime/message_text.h"

namespace quillmark {

std::string ShowValue(std::string_view value) {
  constexpr size_t kMaxShown = 64;
  std::string shown;
  for (size_t i = 0; i < value.size() && i < kMaxShown; ++i) {
    // Unsigned, so that a byte from 0x80 up can't turn negative and pass for a control character.
    auto c = static_cast<unsigned char>(value[i]);
    if (c < 0x20 || c == 0x7f) {
      static constexpr char kHex[] = "0123456789abcdef";
      shown += "\\x";
      shown += kHex[c >> 4];
      shown += kHex[c & 15];
    } else {
      shown += static_cast<char>(c);
    }
  }
  if (value.size() > kMaxShown) shown += "...";
  return shown;
}

std::string TrimmedMessage(const char* text) {
  std::string message = text != nullptr ? text : "";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
    message.pop_back();
  }
  return message;
}

}  // namespace quillmark

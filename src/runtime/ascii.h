// ASCII case folding, for the names the system compares without regard to
// case: field and member names, prog ids, header names, schemes. Only A-Z
// fold, so UTF-8 bytes compare unchanged.
#ifndef QUILLMARK_RUNTIME_ASCII_H_
#define QUILLMARK_RUNTIME_ASCII_H_

#include <string>
#include <string_view>

namespace quillmark {

inline char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string AsciiLower(std::string_view text);

bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix);
bool ContainsIgnoreCase(std::string_view text, std::string_view part);

}  // namespace quillmark

#endif  // QUILLMARK_RUNTIME_ASCII_H_

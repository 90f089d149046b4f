// UTF-8 validation: request keys and values, imported text, new account
// names.
#ifndef QUILLMARK_RUNTIME_UTF8_H_
#define QUILLMARK_RUNTIME_UTF8_H_

#include <string_view>

namespace quillmark {

// True when `text` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF. NUL is a valid character.
bool IsValidUtf8(std::string_view text);

}  // namespace quillmark

#endif  // QUILLMARK_RUNTIME_UTF8_H_

// UTF-8 validation for request keys and values.
#ifndef QUILLMARK_HOST_UTF8_H_
#define QUILLMARK_HOST_UTF8_H_

#include <string_view>

namespace quillmark::host {

// True when `text` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF. NUL is a valid character.
bool IsValidUtf8(std::string_view text);

}  // namespace quillmark::host

#endif  // QUILLMARK_HOST_UTF8_H_

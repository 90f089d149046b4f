// UTF-8 validation: request keys and values, imported text, new account
// names.
#ifndef QUILLMARK_RUNTIME_UTF8_H_
#define QUILLMARK_RUNTIME_UTF8_H_

#include <cstddef>
#include <string_view>

namespace quillmark {

// True when `text` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF. NUL is a valid character.
bool IsValidUtf8(std::string_view text);

// Length of the well-formed multi-byte UTF-8 sequence starting at byte `at`
// of `text`, or 0 when none starts there (an ASCII byte included).
size_t Utf8SequenceLength(std::string_view text, size_t at);

// True when a C1 control (U+0080 to U+009F, the bytes C2 80 to C2 9F)
// starts at byte `at`; its code point is then the byte after `at`.
bool IsC1ControlAt(std::string_view text, size_t at);

}  // namespace quillmark

#endif  // QUILLMARK_RUNTIME_UTF8_H_

// Name cleaning for administrator accounts, shared by the batch creation
// and the save of an edited account.
#ifndef QUILLMARK_ADMIN_CLEAN_NAME_H_
#define QUILLMARK_ADMIN_CLEAN_NAME_H_

#include <string>
#include <string_view>

namespace quillmark {

// `name` without any ",", " " (U+0020), NUL or "(". Everything else stays,
// full-width forms, U+3000, tabs, CR, LF and ")" included. No side effects.
std::string CleanName(std::string_view name);

// `text` without its leading and trailing U+0020 spaces (no other blanks).
std::string_view TrimSpaces(std::string_view text);

}  // namespace quillmark

#endif  // QUILLMARK_ADMIN_CLEAN_NAME_H_

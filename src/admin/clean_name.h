// Name cleaning for administrator accounts, shared by the batch creation,
// the save of an edited account and the host's check of new names.
#ifndef QUILLMARK_ADMIN_CLEAN_NAME_H_
#define QUILLMARK_ADMIN_CLEAN_NAME_H_

#include <string>
#include <string_view>
#include <vector>

namespace quillmark {

// `name` without any ",", " " (U+0020), NUL or "(". Everything else stays,
// full-width forms, U+3000, tabs, CR, LF and ")" included. No side effects.
std::string CleanName(std::string_view name);

// `text` without its leading and trailing U+0020 spaces (no other blanks).
std::string_view TrimSpaces(std::string_view text);

// The pieces of a posted name list: "|" separates like CR LF, and only the
// two-character CR LF splits (a lone CR or LF stays inside its name). Pieces
// come uncleaned and may be empty; the host checks the very names the batch
// creation will store.
std::vector<std::string> SplitNameList(std::string list);

}  // namespace quillmark

#endif  // QUILLMARK_ADMIN_CLEAN_NAME_H_

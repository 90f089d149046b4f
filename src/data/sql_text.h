// Small text helpers the data layer shares: identifier quoting, and (from
// the runtime) ASCII case-insensitive comparison of names and keywords.
#ifndef QUILLMARK_DATA_SQL_TEXT_H_
#define QUILLMARK_DATA_SQL_TEXT_H_

#include <string>
#include <string_view>

#include "runtime/ascii.h"

namespace quillmark::data {

// "name" with embedded double quotes doubled: safe for any identifier that
// the engine reported.
std::string QuoteIdentifier(std::string_view name);
void AppendQuotedIdentifier(std::string& out, std::string_view name);

// True when `text` holds nothing but blanks and semicolons.
bool IsBlankSql(std::string_view text);

}  // namespace quillmark::data

#endif  // QUILLMARK_DATA_SQL_TEXT_H_

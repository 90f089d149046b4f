// Small text helpers the data layer shares: identifier quoting and ASCII
// case-insensitive comparison (field names, SQL keywords).
#ifndef QUILLMARK_DATA_SQL_TEXT_H_
#define QUILLMARK_DATA_SQL_TEXT_H_

#include <string>
#include <string_view>

namespace quillmark::data {

// "name" with embedded double quotes doubled: safe for any identifier that
// the engine reported.
std::string QuoteIdentifier(std::string_view name);
void AppendQuotedIdentifier(std::string& out, std::string_view name);

// Case folding of A-Z only, so UTF-8 bytes compare unchanged.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool ContainsIgnoreCase(std::string_view text, std::string_view part);

// True when `text` holds nothing but blanks and semicolons.
bool IsBlankSql(std::string_view text);

}  // namespace quillmark::data

#endif  // QUILLMARK_DATA_SQL_TEXT_H_

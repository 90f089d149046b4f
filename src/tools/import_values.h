// How the import reads the values and refusals it meets: ids kept whole,
// yes/no columns, the names of columns it may add, and the column an
// engine's refusal names.
#ifndef QUILLMARK_TOOLS_IMPORT_VALUES_H_
#define QUILLMARK_TOOLS_IMPORT_VALUES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillmark/value.h"

namespace quillmark::tools {

// jwclass's yes/no columns: booleans on PostgreSQL, 0 and 1 on SQLite.
bool IsFlag(std::string_view table, std::string_view column);

// How a value is named in a refusal: null, or the text in quotes.
std::string Shown(const Value& value);

// An id is kept exactly: an integer, or a text holding only a whole number
// (blanks around it aside); nullopt for anything else.
std::optional<int64_t> WholeNumber(const Value& value);

// A yes/no value by the request-value rule (a text rounded to a whole
// number); nullopt when that is neither 0 nor 1.
std::optional<bool> FlagValue(const Value& value);

// Letters, digits and _, not starting with a digit, at most 63 bytes: the
// only names added as columns, since the name goes into the statement.
bool PlainColumnName(std::string_view name);

// The column an engine's message blames: the longest of `columns` it
// mentions as a word (a constraint's name counts, as
// "jwclass_isshow_check"), in the message itself, else in its detail (the
// part from " ("); empty when it names none.
std::string BlamedColumn(std::string_view message, const std::vector<std::string>& columns);

}  // namespace quillmark::tools

#endif  // QUILLMARK_TOOLS_IMPORT_VALUES_H_

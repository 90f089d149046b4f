// Reading an integer column (an id, a count, a time) of any statement,
// whatever kind of value the engine hands it back as, and the one value a
// look-up or a count answers with.
#ifndef QUILLMARK_DATA_SQL_VALUES_H_
#define QUILLMARK_DATA_SQL_VALUES_H_

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "data/connection.h"
#include "quillmark/value.h"

namespace quillmark::data {

// An integer column's value; 0 for null or empty. A number or a decimal text
// is rounded to the nearest integer, halves to the even neighbour. Throws
// Error for a text that holds no number, or a value beyond 64 bits.
int64_t ToInt64(const Value& value);

// The first column of the first row `sql` finds with `params` (an open
// `conn`): as text, or as an integer by ToInt64; nullopt without a row.
// Throws DatabaseError, and Error where ToInt64 does.
std::optional<std::string> QueryText(Connection& conn, std::string_view sql,
                                     std::initializer_list<Value> params = {});
std::optional<int64_t> QueryInteger(Connection& conn, std::string_view sql,
                                    std::initializer_list<Value> params = {});

}  // namespace quillmark::data

#endif  // QUILLMARK_DATA_SQL_VALUES_H_

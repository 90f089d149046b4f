// Values across libpq's text protocol: parameters out, column values in.
#ifndef QUILLMARK_DATA_POSTGRES_POSTGRES_VALUES_H_
#define QUILLMARK_DATA_POSTGRES_POSTGRES_VALUES_H_

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillmark/value.h"

namespace quillmark::data {

// Type OIDs of the built-in types the driver maps (pg_type.oid; fixed).
inline constexpr unsigned kPgBoolOid = 16;
inline constexpr unsigned kPgInt8Oid = 20;
inline constexpr unsigned kPgInt2Oid = 21;
inline constexpr unsigned kPgInt4Oid = 23;
inline constexpr unsigned kPgFloat4Oid = 700;
inline constexpr unsigned kPgFloat8Oid = 701;
inline constexpr unsigned kPgNumericOid = 1700;

bool IsPgIntegerType(unsigned type_oid);

// One parameter in text form; nullopt is SQL NULL (empty and null values).
using PgParam = std::optional<std::string>;

// Integers, doubles (shortest text that reads back the same), booleans
// ("true"/"false") and texts as text. A text holding a NUL character cannot
// reach PostgreSQL intact: throws DatabaseError naming the parameter rather
// than cutting it short. `sql` only goes into the error.
std::vector<PgParam> PgParamTexts(std::span<const Value> params, std::string_view sql);

// A column value as the server sent it in text form: integer types as
// integers, bool as a boolean, float4/float8/numeric as doubles, anything
// else as text. `is_null` gives Value::Null().
Value PgColumnValue(unsigned type_oid, const char* text, size_t length, bool is_null);

}  // namespace quillmark::data

#endif  // QUILLMARK_DATA_POSTGRES_POSTGRES_VALUES_H_

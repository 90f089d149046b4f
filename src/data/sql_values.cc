#include "data/sql_values.h"

#include <cmath>

#include "data/recordset.h"
#include "quillmark/errors.h"

namespace quillmark::data {

int64_t ToInt64(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kEmpty:
    case Value::Kind::kNull:
      return 0;
    case Value::Kind::kInteger:
      return value.integer();
    case Value::Kind::kDouble: {
      // Halves go to the even neighbour, as a text's do.
      double rounded = std::nearbyint(value.dbl());
      if (rounded >= -0x1p63 && rounded < 0x1p63) return static_cast<int64_t>(rounded);
      break;
    }
    case Value::Kind::kBoolean:
      return value.boolean() ? 1 : 0;
    case Value::Kind::kText:
      if (auto parsed = ParseRoundedDecimal(value.text())) return *parsed;
      break;
  }
  throw Error("stored value is not an integer: \"" + value.ToText() + "\"");
}

std::optional<std::string> QueryText(Connection& conn, std::string_view sql,
                                     std::initializer_list<Value> params) {
  Recordset rs = conn.Query(sql, params);
  std::optional<std::string> found;
  if (!rs.Eof()) found = rs.Field(0).ToText();
  rs.Close();
  return found;
}

std::optional<int64_t> QueryInteger(Connection& conn, std::string_view sql,
                                    std::initializer_list<Value> params) {
  Recordset rs = conn.Query(sql, params);
  std::optional<int64_t> found;
  if (!rs.Eof()) found = ToInt64(rs.Field(0));
  rs.Close();
  return found;
}

}  // namespace quillmark::data

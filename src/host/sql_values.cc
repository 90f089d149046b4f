#include "host/sql_values.h"

#include <cmath>

#include "quillmark/errors.h"

namespace quillmark::host {

int64_t ToInt64(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kEmpty:
    case Value::Kind::kNull:
      return 0;
    case Value::Kind::kInteger:
      return value.integer();
    case Value::Kind::kDouble:
      return static_cast<int64_t>(std::llround(value.dbl()));
    case Value::Kind::kBoolean:
      return value.boolean() ? 1 : 0;
    case Value::Kind::kText:
      if (auto parsed = ParseRoundedDecimal(value.text())) return *parsed;
      break;
  }
  throw Error("stored value is not an integer: \"" + value.ToText() + "\"");
}

}  // namespace quillmark::host

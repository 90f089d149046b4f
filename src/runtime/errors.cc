/*
 * Composes the texts of the runtime's exceptions and keeps the parts some of them are built from,
 * so a handler needn't parse what(). Errors that concern SQL go through WithStatement, which
 * appends the statement when there is one. DatabaseError also carries a SQLSTATE, from which
 * IsUnavailable tells trouble with the server from a failing statement.
 */
#include "quillmark/errors.h"

#include <string_view>
#include <utility>

#include "runtime/message_text.h"

namespace quillmark {

Error::Error(const std::string& message) : std::runtime_error(message) {}
Error::~Error() = default;

namespace {

// The message, and the statement it concerns when there is one.
std::string WithStatement(const std::string& message, const std::string& statement) {
  return statement.empty() ? message : message + " (in: " + statement + ")";
}

}  // namespace

// ShowValue shortens and escapes the value for the message, while value_ keeps it whole.
ConversionError::ConversionError(const std::string& key, const std::string& value)
    : Error("cannot convert " + key + "=\"" + ShowValue(value) +
            "\" to a 16-bit integer"),
      key_(key),
      value_(value) {}
ConversionError::~ConversionError() = default;

DatabaseError::DatabaseError(const std::string& message, const std::string& statement,
                             std::string sqlstate)
    : Error(WithStatement(message, statement)),
      driver_message_(message),
      statement_(statement),
      sqlstate_(std::move(sqlstate)) {}
DatabaseError::~DatabaseError() = default;

// A SQLSTATE that isn't five characters long, such as an empty one, gives false. Otherwise the
// first two characters can decide for a whole class, so "08006" gives true through "08", while
// "55P03" must match in full.
bool DatabaseError::IsUnavailable() const {
  const std::string_view state = sqlstate_;
  if (state.size() != 5) return false;
  const std::string_view sqlclass = state.substr(0, 2);
  return sqlclass == "08" || sqlclass == "53" || sqlclass == "58" || state == "55P03" ||
         state == "57P01" || state == "57P02" || state == "57P03";
}

ColumnValueError::~ColumnValueError() = default;
ConflictError::~ConflictError() = default;

MisuseError::MisuseError(const std::string& message, const std::string& statement)
    : Error(WithStatement(message, statement)), message_(message), statement_(statement) {}
MisuseError::~MisuseError() = default;

IdsExhaustedError::IdsExhaustedError(const std::string& table)
    : Error("every id the pages can address (1..32767) has been given out in " + table),
      table_(table) {}
IdsExhaustedError::~IdsExhaustedError() = default;

MissingObjectError::MissingObjectError(const std::string& message) : Error(message) {}
MissingObjectError::~MissingObjectError() = default;

}  // namespace quillmark

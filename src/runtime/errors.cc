#include "quillmark/errors.h"

#include <utility>

namespace quillmark {

Error::Error(const std::string& message) : std::runtime_error(message) {}
Error::~Error() = default;

namespace {

// Values are shown as the user sent them, but bounded and with control
// characters made visible, so a message stays one readable line.
std::string ShowValue(const std::string& value) {
  constexpr size_t kMaxShown = 64;
  std::string shown;
  for (size_t i = 0; i < value.size() && i < kMaxShown; ++i) {
    auto c = static_cast<unsigned char>(value[i]);
    if (c < 0x20 || c == 0x7f) {
      static constexpr char kHex[] = "0123456789abcdef";
      shown += "\\x";
      shown += kHex[c >> 4];
      shown += kHex[c & 15];
    } else {
      shown += static_cast<char>(c);
    }
  }
  if (value.size() > kMaxShown) shown += "...";
  return shown;
}

// The message, and the statement it concerns when there is one.
std::string WithStatement(const std::string& message, const std::string& statement) {
  return statement.empty() ? message : message + " (in: " + statement + ")";
}

}  // namespace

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

ConflictError::~ConflictError() = default;

MisuseError::MisuseError(const std::string& message, const std::string& statement)
    : Error(WithStatement(message, statement)), message_(message), statement_(statement) {}
MisuseError::~MisuseError() = default;

MissingObjectError::MissingObjectError(const std::string& message) : Error(message) {}
MissingObjectError::~MissingObjectError() = default;

}  // namespace quillmark

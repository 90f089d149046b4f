#include "data/driver.h"

#include <string>

#include "data/postgres/postgres_driver.h"
#include "data/sql_text.h"
#include "data/sqlite/sqlite_driver.h"
#include "quillmark/errors.h"

namespace quillmark::data {

namespace {

constexpr std::string_view kAcceptedForms =
    "accepted forms are \"sqlite:PATH\" and \"postgresql://…\" "
    "(or \"postgres://…\")";

// The scheme of a URI-like string, when it is one: letters, digits, "+",
// "-" and "." before the first colon. Only that much of an unknown string
// is ever repeated, since the rest may hold a password.
std::string_view SchemeOf(std::string_view text) {
  const size_t colon = text.find(':');
  // An empty result means no scheme worth repeating: no colon, nothing before it, or more than 32
  // characters.
  if (colon == std::string_view::npos || colon == 0 || colon > 32) return {};
  for (size_t i = 0; i < colon; ++i) {
    const char c = text[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!letter && !(i > 0 && other)) return {};
  }
  return text.substr(0, colon);
}

}  // namespace

bool Driver::HasTable(std::string_view table) {
  const Value name{table};
  return Prepare(Catalogue().table, std::span<const Value>(&name, 1))->Step();
}

bool Driver::HasColumn(std::string_view table, std::string_view column) {
  const Value names[] = {Value(table), Value(column)};
  return Prepare(Catalogue().column, names)->Step();
}

bool Driver::HasIndex(std::string_view index) {
  const Value name{index};
  return Prepare(Catalogue().index, std::span<const Value>(&name, 1))->Step();
}

// "SQLite:a.db" gives "a.db". A bare "sqlite:" gives an empty string, not nullopt, which lets
// OpenDriver report the absent path separately.
std::optional<std::string> SqliteFileOf(std::string_view connection_string) {
  constexpr std::string_view kScheme = "sqlite:";
  if (!StartsWithIgnoreCase(connection_string, kScheme)) return std::nullopt;
  return std::string(connection_string.substr(kScheme.size()));
}

std::unique_ptr<Driver> OpenDriver(std::string_view connection_string) {
  if (const std::optional<std::string> path = SqliteFileOf(connection_string)) {
    if (path->empty()) {
      throw DatabaseError(
          "the connection string \"sqlite:\" names no database file; " +
              std::string(kAcceptedForms),
          "");
    }
    return std::make_unique<SqliteDriver>(*path);
  }
  if (StartsWithIgnoreCase(connection_string, "postgresql://") ||
      StartsWithIgnoreCase(connection_string, "postgres://")) {
    return std::make_unique<PostgresDriver>(connection_string);
  }
  std::string message = "unsupported connection string";
  if (const std::string_view scheme = SchemeOf(connection_string); !scheme.empty()) {
    message += " (scheme \"";
    message += scheme;
    message += "\")";
  }
  message += "; ";
  message += kAcceptedForms;
  throw DatabaseError(message, "");
}

}  // namespace quillmark::data

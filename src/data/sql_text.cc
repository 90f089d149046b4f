/*
 * Wraps names in double quotes for SQL text and tests for text made only of separators.
 */
#include "data/sql_text.h"

namespace quillmark::data {

void AppendQuotedIdentifier(std::string& out, std::string_view name) {
  out += '"';
  for (char c : name) {
    // Doubled, an inner quote cannot end the identifier early: a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

std::string QuoteIdentifier(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  AppendQuotedIdentifier(out, name);
  return out;
}

// Empty text counts as blank; a SQL comment does not.
bool IsBlankSql(std::string_view text) {
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' &&
        c != '\v' && c != ';') {
      return false;
    }
  }
  return true;
}

}  // namespace quillmark::data

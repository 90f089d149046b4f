/*
 * Reads single values and engine messages for the import, deciding what counts as an id, a yes/no
 * value, a usable column name or a blamed column. The functions share no state and can be called
 * in any order. Input that doesn't fit is answered with nullopt, false or an empty string, leaving
 * the refusal to the caller. Ids are read strictly and yes/no values loosely: the double 1.0 is no
 * id but is a valid yes.
 */
#include "tools/import_values.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "runtime/ascii.h"
#include "runtime/message_text.h"

namespace quillmark::tools {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// An underscore ends a word here, as it is neither letter nor digit: "isshow" is found in
// "jwclass_isshow_check", but "class" is not found in "jwclass". A failed match moves on by one
// character, so a later mention still counts.
bool MentionsWord(std::string_view text, std::string_view word) {
  for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    const size_t end = at + word.size();
    const bool starts = at == 0 || !std::isalnum(static_cast<unsigned char>(text[at - 1]));
    const bool ends = end == text.size() || !std::isalnum(static_cast<unsigned char>(text[end]));
    if (starts && ends) return true;
  }
  return false;
}

}  // namespace

bool IsFlag(std::string_view table, std::string_view column) {
  return table == "jwclass" &&
         (EqualsIgnoreCase(column, "isshow") || EqualsIgnoreCase(column, "canadd"));
}

// The quotes keep a null apart from a text that happens to read "null".
std::string Shown(const Value& value) {
  if (value.IsNull()) return "null";
  return "\"" + ShowValue(value.ToText()) + "\"";
}

std::optional<int64_t> WholeNumber(const Value& value) {
  if (value.kind() == Value::Kind::kInteger) return value.integer();
  if (!value.IsText()) return std::nullopt;
  std::string_view text = value.text();
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  int64_t n = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The number must use up the whole text: " 42 " gives 42, while "42a", "42.0" and "+42" give
  // nullopt. A number beyond 64 bits sets the error and is refused, not cut down.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

std::optional<bool> FlagValue(const Value& value) {
  std::optional<int64_t> n;
  switch (value.kind()) {
    case Value::Kind::kBoolean:
      return value.boolean();
    case Value::Kind::kInteger:
      n = value.integer();
      break;
    case Value::Kind::kDouble:
      // The bound keeps the cast within 64 bits, where it would otherwise be undefined. A NaN
      // fails the comparison too and leaves n empty.
      if (std::fabs(value.dbl()) < 1e18) n = static_cast<int64_t>(std::nearbyint(value.dbl()));
      break;
    case Value::Kind::kText:
      n = ParseRoundedDecimal(value.text());
      break;
    default:
      break;
  }
  // An empty n differs from both 0 and 1, so values that couldn't be read leave here and *n below
  // always has a number.
  if (n != 0 && n != 1) return std::nullopt;
  return *n == 1;
}

bool PlainColumnName(std::string_view name) {
  // PostgreSQL by default cuts names off after 63 bytes, so a longer one would not be stored as
  // given.
  if (name.empty() || name.size() > 63 || std::isdigit(static_cast<unsigned char>(name[0]))) {
    return false;
  }
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

// The longest match wins because short names hide in long ones: for "class_id" the column "id"
// also matches as a word, but "class_id" is returned. Of two equally long matches the earlier in
// `columns` stays.
std::string BlamedColumn(std::string_view message, const std::vector<std::string>& columns) {
  const size_t detail = message.find(" (");
  // Without " (" the first part is the whole message and the second is empty; the test is needed
  // because substr throws when it starts at npos.
  const std::string_view parts[] = {message.substr(0, detail), detail == std::string_view::npos
                                                                   ? std::string_view()
                                                                   : message.substr(detail)};
  for (std::string_view part : parts) {
    const std::string text = Lower(part);
    const std::string* best = nullptr;
    for (const std::string& column : columns) {
      if (MentionsWord(text, Lower(column)) && (!best || column.size() > best->size())) {
        best = &column;
      }
    }
    // Returning before the detail is searched lets a column in the message itself win over a
    // longer name in the detail.
    if (best) return *best;
  }
  return {};
}

}  // namespace quillmark::tools

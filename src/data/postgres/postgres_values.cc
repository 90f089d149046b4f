/*
 * Converts values in both directions between the program's Value and PostgreSQL's text format.
 * Outgoing parameters become optional strings in placeholder order, with doubles going through a
 * helper that adjusts special spellings. Incoming columns are parsed according to their type OID,
 * and text that does not parse completely is returned unchanged as a string, not as an error. The
 * functions share no state.
 */
#include "data/postgres/postgres_values.h"

#include <charconv>
#include <cstdint>
#include <system_error>

#include "quillmark/errors.h"

namespace quillmark::data {

namespace {

std::string DoubleText(double d) {
  // Shortest round-trip form, so a value read from a float column and
  // compared back (the optimistic check) matches exactly.
  char buf[64];
  // The shortest form of a double needs at most 24 characters, so 64 leaves ample room; 0.1 gives
  // "0.1", not seventeen digits.
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  if (ec != std::errc()) return "NaN";
  std::string text(buf, end);
  // PostgreSQL spells the specials its own way.
  if (text == "inf") return "Infinity";
  if (text == "-inf") return "-Infinity";
  if (text == "nan" || text == "-nan") return "NaN";
  return text;
}

}  // namespace

bool IsPgIntegerType(unsigned type_oid) {
  return type_oid == kPgInt2Oid || type_oid == kPgInt4Oid || type_oid == kPgInt8Oid;
}

// Element i of the result belongs to params[i], so nulls keep their slot; the error counts from 1,
// so a bad params[1] is "parameter 2".
std::vector<PgParam> PgParamTexts(std::span<const Value> params, std::string_view sql) {
  std::vector<PgParam> out;
  out.reserve(params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    const Value& v = params[i];
    switch (v.kind()) {
      case Value::Kind::kEmpty:
      case Value::Kind::kNull:
        out.emplace_back(std::nullopt);
        break;
      case Value::Kind::kInteger:
        out.emplace_back(std::to_string(v.integer()));
        break;
      case Value::Kind::kDouble:
        out.emplace_back(DoubleText(v.dbl()));
        break;
      case Value::Kind::kBoolean:
        out.emplace_back(v.boolean() ? "true" : "false");
        break;
      case Value::Kind::kText:
        if (v.text().find('\0') != std::string::npos) {
          // 22021: character not in repertoire, as the server reports it.
          throw DatabaseError("parameter " + std::to_string(i + 1) +
                                  " holds a NUL character, which PostgreSQL "
                                  "text cannot store",
                              std::string(sql), "22021");
        }
        out.emplace_back(v.text());
        break;
    }
  }
  return out;
}

Value PgColumnValue(unsigned type_oid, const char* text, size_t length, bool is_null) {
  if (is_null) return Value::Null();
  const char* end = text + length;
  switch (type_oid) {
    case kPgInt2Oid:
    case kPgInt4Oid:
    case kPgInt8Oid: {
      int64_t n = 0;
      // Requiring ptr == end rejects a partial parse: "12x" would stop after 12 and fall through
      // to text.
      const auto [ptr, ec] = std::from_chars(text, end, n);
      if (ec == std::errc() && ptr == end) return Value(n);
      break;
    }
    case kPgBoolOid:
      if (length == 1 && (text[0] == 't' || text[0] == 'f')) return Value(text[0] == 't');
      break;
    case kPgFloat4Oid:
    case kPgFloat8Oid:
    case kPgNumericOid: {
      double d = 0;
      // A numeric loses its trailing zeros here: "12.50" becomes 12.5.
      const auto [ptr, ec] = std::from_chars(text, end, d);
      if (ec == std::errc() && ptr == end) return Value(d);
      // A numeric beyond a double's range stays readable as its text.
      break;
    }
    default:
      break;
  }
  return Value(std::string(text, length));
}

}  // namespace quillmark::data

/*
 * Converts and compares loosely typed values. Text becomes a number by two routes:
 * ParseRoundedDecimal works on the digits and yields an exact int64, while AsNumber yields a
 * double for Truth and operator==. ToInt16 picks a conversion by kind, then applies one range
 * check and throws ConversionError on failure. Doubles and text both round halves to even there,
 * so 2.5 gives 2 either way.
 */
#include "quillmark/value.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "quillmark/errors.h"

namespace quillmark {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string DoubleToText(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-Infinity" : "Infinity";
  // Also catches -0.0, which would otherwise print as "-0".
  if (d == 0) return "0";
  // Shortest text that reads back as the same double, never with an exponent.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

// Rounds a finite double half to even and range-checks it into int64.
std::optional<int64_t> RoundDouble(double d) {
  if (!std::isfinite(d)) return std::nullopt;
  double r = std::nearbyint(d);  // default rounding mode: to nearest, ties to even
  // The bound is 2^63, which a double holds exactly. int64 includes -2^63 but not 2^63, hence < on
  // one side and >= on the other; casting an out-of-range double is undefined.
  if (r < -9.2233720368547758e18 || r >= 9.2233720368547758e18) return std::nullopt;
  return static_cast<int64_t>(r);
}

}  // namespace

std::optional<int64_t> ParseRoundedDecimal(std::string_view text) {
  std::string_view s = TrimBlanks(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  size_t dot = s.find('.');
  std::string_view whole = s.substr(0, dot);
  std::string_view fraction = dot == std::string_view::npos ? std::string_view{} : s.substr(dot + 1);
  // "5." and ".5" pass, but a lone sign, "." or blank text fails.
  if (whole.empty() && fraction.empty()) return std::nullopt;
  for (char c : whole) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  for (char c : fraction) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Accumulate the magnitude as unsigned so that the most negative value fits.
  uint64_t magnitude = 0;
  constexpr uint64_t kLimit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1;
  for (char c : whole) {
    // Checked before the step, which could otherwise wrap past 2^64 and
    // land back in range.
    const auto digit = static_cast<uint64_t>(c - '0');
    // kLimit is 2^63. With magnitude 922337203685477580 a digit 8 still passes and reaches it
    // exactly; a 9 is refused.
    if (magnitude > (kLimit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  // Exact decimal rounding: compare the fraction with one half digit by digit.
  bool round_up = false;
  if (!fraction.empty()) {
    char first = fraction.front();
    if (first > '5') {
      round_up = true;
    } else if (first == '5') {
      // "2.5" stays 2 because 2 is even, "3.5" becomes 4, and "2.501" becomes 3 because a nonzero
      // digit follows the 5.
      bool beyond_half = fraction.find_first_not_of('0', 1) != std::string_view::npos;
      round_up = beyond_half || (magnitude % 2 == 1);
    }
  }
  if (round_up && ++magnitude > kLimit) return std::nullopt;
  if (!negative && magnitude == kLimit) return std::nullopt;
  // 2^63 is handled apart, since negating it as an int64 would overflow.
  if (negative) return magnitude == kLimit ? std::numeric_limits<int64_t>::min()
                                           : -static_cast<int64_t>(magnitude);
  return static_cast<int64_t>(magnitude);
}

namespace {

// The value as a number for comparisons; nullopt when it holds none.
std::optional<double> AsNumber(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kInteger: return static_cast<double>(v.integer());
    case Value::Kind::kDouble: return v.dbl();
    case Value::Kind::kBoolean: return v.boolean() ? 1.0 : 0.0;
    case Value::Kind::kText: {
      std::string_view s = TrimBlanks(v.text());
      if (s.empty()) return std::nullopt;
      double d = 0;
      const char* first = s.data();
      if (*first == '+') ++first;
      auto [end, ec] = std::from_chars(first, s.data() + s.size(), d, std::chars_format::fixed);
      // The whole text must be consumed, so "12abc" and "1e5" hold no number.
      if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
      return d;
    }
    default: return std::nullopt;
  }
}

}  // namespace

bool Value::Truth() const {
  switch (kind()) {
    case Kind::kInteger: return integer() != 0;
    case Kind::kDouble: return dbl() != 0;
    case Kind::kBoolean: return boolean();
    case Kind::kText: {
      // Text that isn't a number counts as false, even the "True" that ToText writes for a true
      // boolean.
      auto n = AsNumber(*this);
      return n && *n != 0;
    }
    case Kind::kEmpty:
    case Kind::kNull: return false;
  }
  return false;
}

std::string Value::ToText() const& {
  switch (kind()) {
    case Kind::kInteger: return std::to_string(integer());
    case Kind::kDouble: return DoubleToText(dbl());
    case Kind::kBoolean: return boolean() ? "True" : "False";
    case Kind::kText: return text();
    case Kind::kEmpty:
    case Kind::kNull: return {};
  }
  return {};
}

bool operator==(const Value& a, const Value& b) {
  using K = Value::Kind;
  // Null equals nothing, not even another null.
  if (a.IsNull() || b.IsNull()) return false;
  if (a.IsEmpty() || b.IsEmpty()) {
    const Value& other = a.IsEmpty() ? b : a;
    // Empty equals empty and "", but not 0 or false.
    return other.IsEmpty() || (other.IsText() && other.text().empty());
  }
  if (a.kind() == K::kText && b.kind() == K::kText) return a.text() == b.text();
  // Compared as integers, because int64 values beyond 2^53 can become equal once turned into
  // doubles.
  if (a.kind() == K::kInteger && b.kind() == K::kInteger) return a.integer() == b.integer();
  auto x = AsNumber(a);
  auto y = AsNumber(b);
  // Mixed kinds compare by number, so 5 equals both "5" and "5.0", though those two texts differ
  // from each other.
  return x && y && *x == *y;
}

int16_t ToInt16(const Value& value, std::string_view key) {
  std::optional<int64_t> n;
  switch (value.kind()) {
    // Empty converts to 0, but blank text goes through ParseRoundedDecimal and throws.
    case Value::Kind::kEmpty: return 0;
    case Value::Kind::kInteger: n = value.integer(); break;
    case Value::Kind::kDouble: n = RoundDouble(value.dbl()); break;
    case Value::Kind::kBoolean: n = value.boolean() ? 1 : 0; break;
    case Value::Kind::kText: n = ParseRoundedDecimal(value.text()); break;
    case Value::Kind::kNull: break;
  }
  // Checked after rounding: "32767.4" fits, while "32767.5" rounds to 32768 and throws.
  if (!n || *n < std::numeric_limits<int16_t>::min() || *n > std::numeric_limits<int16_t>::max()) {
    throw ConversionError(std::string(key), value.IsNull() ? "(null)" : value.ToText());
  }
  return static_cast<int16_t>(*n);
}

}  // namespace quillmark

// ParseRoundedDecimal and ToInt16 against an exact decimal reference that
// works on the digit strings themselves, of any length.
//
// Input: the first byte picks the value's kind (text most of the time; an
// integer or a double from the next 8 bytes; true, false, null, empty);
// the rest is the text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "quillmark/errors.h"
#include "quillmark/value.h"

namespace quillmark::fuzz {
namespace {

bool AllDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A signed number as its sign and its magnitude's digits, no leading zeros
// ("" for zero).
struct Exact {
  bool negative = false;
  std::string digits;
};

std::string StripZeros(std::string_view digits) {
  size_t first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? std::string() : std::string(digits.substr(first));
}

// digits + 1, for a digit string without leading zeros.
std::string Increment(std::string digits) {
  for (size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return digits;
    }
    digits[i] = '0';
  }
  return "1" + digits;
}

// a <= b for digit strings without leading zeros.
bool NotAbove(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size();
  return a <= b;
}

// The accepted syntax: blanks (space, tab) around, a sign, digits, at most
// one ".", digits; at least one digit on either side of the point.
std::optional<Exact> ReferenceRound(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  std::string_view s = text.substr(begin, end - begin);
  Exact result;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    result.negative = s[0] == '-';
    s.remove_prefix(1);
  }
  std::string_view whole = s;
  std::string_view fraction;
  if (size_t dot = s.find('.'); dot != std::string_view::npos) {
    whole = s.substr(0, dot);
    fraction = s.substr(dot + 1);
  }
  if (whole.empty() && fraction.empty()) return std::nullopt;
  if (!AllDigits(whole) || !AllDigits(fraction)) return std::nullopt;
  result.digits = StripZeros(whole);
  // Compare the fraction with one half: above, equal or below.
  std::string tail = fraction.empty() ? std::string() : StripZeros(fraction.substr(1));
  bool up = false;
  if (!fraction.empty()) {
    if (fraction[0] > '5' || (fraction[0] == '5' && !tail.empty())) {
      up = true;
    } else if (fraction[0] == '5') {
      const char last = result.digits.empty() ? '0' : result.digits.back();
      up = (last - '0') % 2 == 1;
    }
  }
  if (up) result.digits = Increment(result.digits);
  if (result.digits.empty()) result.negative = false;
  return result;
}

// The exact number as int64 when it lies within [-limit_neg, limit_pos].
std::optional<int64_t> InRange(const Exact& n, const std::string& limit_neg,
                               const std::string& limit_pos) {
  if (!NotAbove(n.digits, n.negative ? limit_neg : limit_pos)) return std::nullopt;
  // Within range: accumulate in the negative half, which holds every value.
  int64_t v = 0;
  for (char c : n.digits) v = v * 10 - (c - '0');
  if (!n.negative) v = -v;
  return v;
}

// Rounds half to even without nearbyint: the fraction of a finite double is
// exact, so it can be compared with one half as it is.
std::optional<int64_t> ReferenceRoundDouble(double d) {
  if (!std::isfinite(d)) return std::nullopt;
  if (d < -40000.0 || d > 40000.0) return std::nullopt;  // far outside 16 bits anyway
  const double whole = std::floor(d);
  const double fraction = d - whole;
  auto w = static_cast<int64_t>(whole);
  if (fraction > 0.5 || (fraction == 0.5 && w % 2 != 0)) ++w;
  return w;
}

template <typename Bytes>
Bytes Take(const uint8_t* data) {
  Bytes v;
  std::memcpy(&v, data, sizeof v);
  return v;
}

}  // namespace
}  // namespace quillmark::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillmark;
  using namespace quillmark::fuzz;
  if (size == 0) return 0;
  const uint8_t kind = data[0] % 16;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  Value value;
  std::optional<int64_t> expected16;  // nullopt: ToInt16 must throw
  if (kind == 10 && rest.size() >= 8) {
    const auto n = Take<int64_t>(data + 1);
    value = Value(n);
    if (n >= -32768 && n <= 32767) expected16 = n;
  } else if (kind == 11 && rest.size() >= 8) {
    const auto d = Take<double>(data + 1);
    value = Value(d);
    expected16 = ReferenceRoundDouble(d);
  } else if (kind == 12) {
    value = Value(true);
    expected16 = 1;
  } else if (kind == 13) {
    value = Value(false);
    expected16 = 0;
  } else if (kind == 14) {
    value = Value::Null();
  } else if (kind == 15) {
    expected16 = 0;  // the empty value
  } else {
    const std::optional<int64_t> parsed = ParseRoundedDecimal(rest);
    const std::optional<Exact> exact = ReferenceRound(rest);
    const std::optional<int64_t> expected =
        exact ? InRange(*exact, "9223372036854775808", "9223372036854775807") : std::nullopt;
    FUZZ_CHECK(parsed == expected, "ParseRoundedDecimal(" + Shown(rest) + ") gave " +
                                       (parsed ? std::to_string(*parsed) : "nullopt") +
                                       ", expected " +
                                       (expected ? std::to_string(*expected) : "nullopt"));
    value = Value(std::string(rest));
    if (exact) expected16 = InRange(*exact, "32768", "32767");
  }
  if (expected16 && (*expected16 < -32768 || *expected16 > 32767)) expected16.reset();

  std::optional<int64_t> got;
  try {
    got = ToInt16(value, "key");
  } catch (const ConversionError& e) {
    FUZZ_CHECK(e.key() == "key", e.key());
    FUZZ_CHECK(e.value() == (value.IsNull() ? "(null)" : value.ToText()), e.value());
  }
  FUZZ_CHECK(got == expected16, "ToInt16(kind " + std::to_string(kind) + ", " +
                                    Shown(value.ToText()) + ") gave " +
                                    (got ? std::to_string(*got) : "an error") + ", expected " +
                                    (expected16 ? std::to_string(*expected16) : "an error"));
  return 0;
}

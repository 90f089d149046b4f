// Value: the dynamically typed value that database fields, request and
// session values and the category tree lists carry.
#ifndef QUILLMARK_VALUE_H_
#define QUILLMARK_VALUE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quillmark {

class Value {
 public:
  enum class Kind { kEmpty, kNull, kInteger, kDouble, kBoolean, kText };

  // The empty value: what an absent request or session key gives.
  Value() = default;
  Value(int v) : data_(static_cast<int64_t>(v)) {}        // NOLINT(google-explicit-constructor)
  Value(int64_t v) : data_(v) {}                            // NOLINT(google-explicit-constructor)
  Value(double v) : data_(v) {}                             // NOLINT(google-explicit-constructor)
  Value(bool v) : data_(v) {}                               // NOLINT(google-explicit-constructor)
  Value(std::string v) : data_(std::move(v)) {}             // NOLINT(google-explicit-constructor)
  Value(std::string_view v) : data_(std::string(v)) {}      // NOLINT(google-explicit-constructor)
  Value(const char* v) : data_(std::string(v)) {}           // NOLINT(google-explicit-constructor)

  static Value Null() {
    Value v;
    v.data_ = NullTag{};
    return v;
  }

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool IsEmpty() const { return kind() == Kind::kEmpty; }
  bool IsNull() const { return kind() == Kind::kNull; }
  bool IsText() const { return kind() == Kind::kText; }

  // Accessors for a known kind; calling one on another kind is a bug.
  int64_t integer() const { return std::get<int64_t>(data_); }
  double dbl() const { return std::get<double>(data_); }
  bool boolean() const { return std::get<bool>(data_); }
  const std::string& text() const { return std::get<std::string>(data_); }

  // True for a non-zero number, true, or a text holding a non-zero number;
  // false for zero, false, null, empty and any other text.
  bool Truth() const;

  // The value as it is concatenated into text: numbers in plain decimal (a
  // negative one with a leading minus, no exponent), booleans as "True" /
  // "False", null and empty as "".
  std::string ToText() const&;
  // The same, taking a text value's own string rather than copying it: a
  // page's fragment of megabytes is handed on, not duplicated.
  std::string ToText() && {
    if (IsText()) return std::get<std::string>(std::move(data_));
    return static_cast<const Value&>(*this).ToText();
  }

  // The empty value equals "" and no other text; a text equals the same text.
  // Numbers compare numerically with numbers and with texts holding one.
  // Null equals nothing, not even null.
  friend bool operator==(const Value& a, const Value& b);

 private:
  struct EmptyTag {
    bool operator==(const EmptyTag&) const = default;
  };
  struct NullTag {
    bool operator==(const NullTag&) const = default;
  };
  std::variant<EmptyTag, NullTag, int64_t, double, bool, std::string> data_;
};

// Parses a decimal number: blanks (space, tab) around it, an optional sign,
// digits with an optional fraction, rounded to the nearest integer with halves
// going to the even neighbour. No exponent, no digit grouping. nullopt when the
// text holds no such number or the result does not fit in 64 bits.
std::optional<int64_t> ParseRoundedDecimal(std::string_view text);

// The request-value conversion to a 16-bit signed integer: the empty value
// gives 0; a number or a text holding a decimal number gives it rounded half
// to even. Throws ConversionError naming `key` and the value for an empty
// text, any other text, null, or a result outside -32768..32767.
int16_t ToInt16(const Value& value, std::string_view key);

}  // namespace quillmark

#endif  // QUILLMARK_VALUE_H_

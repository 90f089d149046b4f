#include "data/sql_values.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "quillmark/errors.h"

namespace quillmark::data {
namespace {

struct IntegerCase {
  Value value;
  int64_t expected;
};

// A number and the same number as text round alike: halves to the even
// neighbour, as request values do.
TEST(ToInt64Test, NumbersAndTextsRoundHalvesToEven) {
  const IntegerCase cases[] = {
      {Value(), 0},
      {Value::Null(), 0},
      {Value(true), 1},
      {Value(false), 0},
      {Value(std::numeric_limits<int64_t>::min()), std::numeric_limits<int64_t>::min()},
      {Value(2.5), 2},
      {Value("2.5"), 2},
      {Value(3.5), 4},
      {Value("3.5"), 4},
      {Value(-2.5), -2},
      {Value("-2.5"), -2},
      {Value(0.5), 0},
      {Value(" 0.5"), 0},
      {Value(2.5000001), 3},
      {Value("2.5000001"), 3},
      {Value(-7.49), -7},
      {Value("-7.49"), -7},
      {Value("1700000000"), 1'700'000'000},
  };
  for (const IntegerCase& c : cases) {
    EXPECT_EQ(ToInt64(c.value), c.expected) << c.value.ToText();
  }
}

TEST(ToInt64Test, RefusesWhatHoldsNoInt64) {
  const Value cases[] = {
      Value(""),
      Value("12abc"),
      Value("1e3"),
      Value(std::numeric_limits<double>::quiet_NaN()),
      Value(std::numeric_limits<double>::infinity()),
      Value(1e19),
      Value("9223372036854775808"),
  };
  for (const Value& value : cases) {
    EXPECT_THROW(ToInt64(value), Error) << value.ToText();
  }
}

}  // namespace
}  // namespace quillmark::data

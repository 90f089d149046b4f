/*
 * Pins down how a Value turns into a 16-bit number, a truth value and text, and when two values
 * are equal. The conversion tests go from accepted input to rejected input, then check the 64-bit
 * parser on its own and the details carried by the error. Empty, null and zero are kept apart
 * throughout, because each conversion treats them differently.
 */
#include "quillmark/value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "quillmark/errors.h"

namespace quillmark {
namespace {

struct Int16Case {
  Value value;
  int expected;
};

TEST(ToInt16Test, ConvertsRequestValues) {
  // Ties round to the even neighbour: 12.5 gives 12 and 13.5 gives 14, while 2.50001 is past the
  // tie and gives 3. The range applies after rounding, so -32768.5 ties to -32768 and fits. A
  // default Value counts as 0.
  const Int16Case cases[] = {
      {Value(), 0},          {Value("0"), 0},         {Value("12"), 12},
      {Value("12.5"), 12},   {Value("13.5"), 14},     {Value(" -3 "), -3},
      {Value("\t+7\t"), 7},  {Value("-0.5"), 0},      {Value("-1.5"), -2},
      {Value("2.5000"), 2},  {Value("2.50001"), 3},   {Value("12.4999"), 12},
      {Value(".5"), 0},      {Value("7."), 7},        {Value("32767"), 32767},
      {Value("-32768"), -32768}, {Value("32767.4"), 32767}, {Value("-32768.5"), -32768},
      {Value(int64_t{42}), 42},  {Value(2.5), 2},     {Value(3.5), 4},
      {Value(true), 1},      {Value(false), 0},       {Value("007"), 7},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToInt16(c.value, "id"), c.expected) << "value: " << c.value.ToText();
  }
}

TEST(ToInt16Test, RejectsWhatHoldsNoSixteenBitNumber) {
  // Empty text is refused although a default Value converts to 0. 32767.5 fails because the tie
  // goes to the even 32768, one past the top. The last entry passes its length, so the NUL after
  // the 1 is part of the text.
  const Value bad[] = {
      Value(""),      Value(" "),      Value("abc"),   Value("12abc"), Value("1e3"),
      Value("1,000"), Value("32768"),  Value("-32769"), Value("32767.5"), Value("."),
      Value("+-1"),   Value("- 1"),    Value("0x10"),  Value::Null(),  Value(40000),
      Value("99999999999999999999999"), Value(std::string("1\0", 2)),
  };
  for (const auto& v : bad) {
    EXPECT_THROW(ToInt16(v, "id"), ConversionError) << "value: " << v.ToText();
  }
}

// Out of range fails whatever the length: 2^64 + 1 must not wrap to 1.
TEST(ToInt16Test, NumbersOfTwentyDigitsAndMoreFail) {
  // Cut to 64 bits, several of these would look valid: 2^64 becomes 0, 2^64 + 6 becomes 6 and 2^65
  // + 1 becomes 1. The leading zeros check that padding doesn't hide the overflow.
  for (const char* text : {"18446744073709551617", "18446744073709551616", "18446744073709551622.4",
                           "-18446744073709551617", "36893488147419103233", "100000000000000000001",
                           "0018446744073709551617", "9223372036854775808"}) {
    EXPECT_THROW(ToInt16(Value(text), "id"), ConversionError) << text;
  }
}

TEST(ParseRoundedDecimalTest, HoldsExactlyTheSixtyFourBitRange) {
  // Length alone must not decide: 26 digits that are mostly zeros give 1. At the top, ...806.5
  // ties down to the even ...806, but ...807.5 ties up to ...808, which no longer fits.
  const struct {
    const char* text;
    std::optional<int64_t> expected;
  } cases[] = {
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"00000000000000000000000001", 1},
      {"9223372036854775806.5", INT64_MAX - 1},
      {"9223372036854775807.5", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"18446744073709551617", std::nullopt},
      {"184467440737095516170", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseRoundedDecimal(c.text), c.expected) << c.text;
  }
}

TEST(ToInt16Test, ErrorNamesKeyAndValue) {
  try {
    ToInt16(Value("abc"), "page");
    // Without this the test would pass when nothing is thrown, since the checks sit in the
    // handler.
    FAIL() << "no error";
  } catch (const ConversionError& e) {
    EXPECT_EQ(e.key(), "page");
    EXPECT_EQ(e.value(), "abc");
    EXPECT_NE(std::string(e.what()).find("page"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("abc"), std::string::npos);
  }
}

TEST(ValueTest, TruthRule) {
  EXPECT_TRUE(Value(1).Truth());
  EXPECT_TRUE(Value(-1).Truth());
  EXPECT_TRUE(Value(0.25).Truth());
  EXPECT_TRUE(Value(true).Truth());
  EXPECT_TRUE(Value("1").Truth());
  EXPECT_FALSE(Value(0).Truth());
  EXPECT_FALSE(Value(0.0).Truth());
  EXPECT_FALSE(Value(false).Truth());
  EXPECT_FALSE(Value::Null().Truth());
  EXPECT_FALSE(Value().Truth());
  EXPECT_FALSE(Value("0").Truth());
  // Not every text that is neither empty nor "0" is true.
  EXPECT_FALSE(Value("ON").Truth());
}

TEST(ValueTest, TextIsPlainDecimal) {
  EXPECT_EQ(Value(-7).ToText(), "-7");
  EXPECT_EQ(Value(int64_t{1} << 40).ToText(), "1099511627776");
  EXPECT_EQ(Value(12.5).ToText(), "12.5");
  // Large and small doubles are written out in full, without an exponent, and negative zero loses
  // its sign.
  EXPECT_EQ(Value(1e21).ToText(), "1000000000000000000000");
  EXPECT_EQ(Value(0.000001).ToText(), "0.000001");
  EXPECT_EQ(Value(-0.0).ToText(), "0");
  EXPECT_EQ(Value::Null().ToText(), "");
  EXPECT_EQ(Value().ToText(), "");
  EXPECT_EQ(Value(std::string("a\0b", 3)).ToText().size(), 3u);
}

TEST(ValueTest, Equality) {
  EXPECT_EQ(Value(), Value(""));
  EXPECT_FALSE(Value() == Value("0"));
  EXPECT_FALSE(Value() == Value(0));
  // Null equals nothing, not even another null, whereas the default Value equals empty text but
  // neither "0" nor 0.
  EXPECT_FALSE(Value::Null() == Value::Null());
  EXPECT_FALSE(Value::Null() == Value());
  EXPECT_EQ(Value(9), Value("9"));
  EXPECT_EQ(Value(9), Value(9.0));
  EXPECT_FALSE(Value("a") == Value("A"));
}

}  // namespace
}  // namespace quillmark

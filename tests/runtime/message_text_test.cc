/*
 * Table-driven checks of the two text helpers used for messages: one makes a value printable and
 * bounded, the other tidies a C string that may be null.
 */
#include "runtime/message_text.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmark {
namespace {

TEST(MessageTextTest, ShowValueBoundsTheValueAndMakesControlsVisible) {
  // The limit counts 64 input bytes before escaping: 63 x's and a CR fit, the CR grows to \x0d,
  // and the LF gives way to "...".
  const struct {
    std::string value;
    std::string shown;
  } cases[] = {
      {"", ""},
      {"abc 栏目", "abc 栏目"},
      {"a\nb\tc\x7f", "a\\x0ab\\x09c\\x7f"},
      {std::string("a\0b", 3), "a\\x00b"},
      {std::string(64, 'x'), std::string(64, 'x')},
      {std::string(65, 'x'), std::string(64, 'x') + "..."},
      {std::string(63, 'x') + "\r\n", std::string(63, 'x') + "\\x0d..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(ShowValue(c.value), c.shown);
  }
}

TEST(MessageTextTest, TrimmedMessageDropsOnlyTheEndsNewlinesAndBlanks) {
  EXPECT_EQ(TrimmedMessage(nullptr), "");
  EXPECT_EQ(TrimmedMessage(""), "");
  EXPECT_EQ(TrimmedMessage(" \n\n"), "");
  EXPECT_EQ(TrimmedMessage("FATAL:  no such role\n"), "FATAL:  no such role");
  EXPECT_EQ(TrimmedMessage("  first\nsecond \n"), "  first\nsecond");
}

}  // namespace
}  // namespace quillmark

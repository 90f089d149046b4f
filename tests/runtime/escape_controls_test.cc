// The plain form of stored text: each control written out, everything else
// (a backslash, any other character) as it was.
#include "runtime/escape_controls.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/control_names.h"

namespace quillmark {
namespace {

using testing::kControlNames;
using testing::RawControls;

TEST(EscapeControlsTest, EachStoredNameHasItsPlainForm) {
  for (const testing::ControlName& name : kControlNames) {
    SCOPED_TRACE(name.label);
    EXPECT_EQ(EscapeControls(name.stored), name.plain);
    EXPECT_EQ(RawControls(EscapeControls(name.stored), ""), "");
  }
}

TEST(EscapeControlsTest, EveryControlAndStrayByteIsWrittenOutAndNothingElse) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"", ""},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x01\x1f\x20~", "\\x01\\x1f ~"},
      {"\r\n", "\\r\\n"},
      // The first and last C1 controls, and the characters either side.
      {"\xc2\x80|\xc2\x9f|\xc2\xa0|\x7e", "\\u0080|\\u009f|\xc2\xa0|~"},
      {"\xc2\x9b"
       "31m",
       "\\u009b31m"},
      // Bytes that are not UTF-8, one escape each.
      {"\xff", "\\xff"},
      {"a\xe6\xa0", "a\\xe6\\xa0"},
      {"\xc0\xaf", "\\xc0\\xaf"},
      {"\xc2", "\\xc2"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"😀 é 栏目 \\x1b \\u0085", "😀 é 栏目 \\x1b \\u0085"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(EscapeControls(c.text), c.shown);
  }
}

}  // namespace
}  // namespace quillmark

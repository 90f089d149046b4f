#include "runtime/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmark {
namespace {

struct Utf8Case {
  std::string text;
  bool valid;
};

TEST(Utf8Test, AcceptsWellFormedAndRefusesMalformed) {
  const Utf8Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {std::string("nul\0inside", 10), true},
      {"栏目管理", true},
      {"\xF0\x9F\x98\x80", true},          // U+1F600, four bytes
      {"\xF4\x8F\xBF\xBF", true},          // U+10FFFF, the last code point
      {"\xFF", false},                     // never a UTF-8 byte
      {"\x80", false},                     // lone continuation byte
      {"\xC3\x28", false},                 // lead byte without continuation
      {"\xE6\xA0", false},                 // truncated three-byte sequence
      {"\xC0\xAF", false},                 // overlong "/"
      {"\xE0\x80\xAF", false},             // overlong, three bytes
      {"\xED\xA0\x80", false},             // UTF-16 surrogate D800
      {"\xF4\x90\x80\x80", false},         // above U+10FFFF
      {"ok\xF8\x88\x80\x80\x80", false},   // five-byte form
  };
  for (const Utf8Case& c : cases) {
    EXPECT_EQ(IsValidUtf8(c.text), c.valid) << ::testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace quillmark

/*
 * Compares the exact strings that HtmlEscape, AlertScript and IndentText return for ordinary and
 * edge-case input.
 */
#include "markup/markup.h"

#include <gtest/gtest.h>

namespace quillmark {
namespace {

TEST(HtmlEscapeTest, EscapesTheFiveCharacters) {
  EXPECT_EQ(HtmlEscape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&#39;f");
  EXPECT_EQ(HtmlEscape("栏目 plain"), "栏目 plain");
  EXPECT_EQ(HtmlEscape(""), "");
  // Text that already holds an entity is escaped again, so a caller must escape just once.
  EXPECT_EQ(HtmlEscape("&amp;"), "&amp;amp;");
}

TEST(AlertScriptTest, EscapesForASingleQuotedScriptString) {
  EXPECT_EQ(AlertScript("保存完毕！"), "<script>alert('保存完毕！');</script>");
  EXPECT_EQ(AlertScript("a'b\"c\\d\r\ne</script>"),
            "<script>alert('a\\u0027b\\u0022c\\u005cd\\u000d\\u000ae\\u003c/script>');</script>");
  // Messages are plain text: markup characters other than "<" stay as they are.
  EXPECT_EQ(AlertScript("用户a&b>已经存在！"), "<script>alert('用户a&b>已经存在！');</script>");
  EXPECT_EQ(AlertScript(""), "<script>alert('');</script>");
}

TEST(IndentTextTest, LastCharactersOfTheGlyphs) {
  EXPECT_EQ(IndentText(0), "");
  EXPECT_EQ(IndentText(1), "┠");
  EXPECT_EQ(IndentText(2), "┃┠");
  // Level 18 below is 17 bars and a closing glyph. Level 19 gives the whole of kIndentGlyphs and
  // level 25 gives the same, so deeper levels add nothing.
  EXPECT_EQ(IndentText(19), kIndentGlyphs);
  EXPECT_EQ(IndentText(25), kIndentGlyphs);
  std::string eighteen;
  for (int i = 0; i < 17; ++i) eighteen += "┃";
  EXPECT_EQ(IndentText(18), eighteen + "┠");
}

}  // namespace
}  // namespace quillmark

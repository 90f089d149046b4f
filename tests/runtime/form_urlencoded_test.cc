/*
 * Checks form decoding, the lookup order of StaticRequest and the nesting of object contexts,
 * using literal input and no running host.
 */
#include "quillmark/form_urlencoded.h"

#include <gtest/gtest.h>

#include "quillmark/errors.h"
#include "quillmark/object_context.h"

namespace quillmark {
namespace {

TEST(FormUrlEncodedTest, DecodesPairsInOrder) {
  // The trailing "&&" adds no pairs, so six remain. "flag", which has no "=", is kept with an
  // empty value, just like "empty=".
  FormPairs p = ParseFormUrlEncoded("act=save&id=12&T1=a+b%26c&S1=x%0D%0Ay%7Cz&empty=&flag&&");
  ASSERT_EQ(p.size(), 6u);
  EXPECT_EQ(p[0], (std::pair<std::string, std::string>{"act", "save"}));
  EXPECT_EQ(p[2].second, "a b&c");
  EXPECT_EQ(p[3].second, "x\r\ny|z");
  EXPECT_EQ(p[4], (std::pair<std::string, std::string>{"empty", ""}));
  EXPECT_EQ(p[5], (std::pair<std::string, std::string>{"flag", ""}));
}

TEST(FormUrlEncodedTest, KeepsNulAndUtf8Bytes) {
  FormPairs p = ParseFormUrlEncoded("T2=a%00b&T1=%E6%A0%8F");
  EXPECT_EQ(p[0].second, std::string("a\0b", 3));
  EXPECT_EQ(p[1].second, "栏");
}

TEST(FormUrlEncodedTest, RejectsBrokenEscapes) {
  // A percent sign needs two hex digits: these have none, one, and two that are not hex. Each
  // throws instead of passing through as text.
  EXPECT_THROW(ParseFormUrlEncoded("a=%"), Error);
  EXPECT_THROW(ParseFormUrlEncoded("a=%4"), Error);
  EXPECT_THROW(ParseFormUrlEncoded("a=%zz"), Error);
}

TEST(StaticRequestTest, QueryStringComesBeforeForm) {
  // "id" is in both lists, and the query string's 3 hides the form's 9.
  StaticRequest r({{"id", "3"}}, {{"id", "9"}, {"T1", "name"}});
  EXPECT_EQ(r.Item("id").ToText(), "3");
  EXPECT_EQ(r.Item("T1").ToText(), "name");
  EXPECT_TRUE(r.Item("missing").IsEmpty());
  EXPECT_TRUE(r.Item("ID").IsEmpty());  // keys are exact
}

TEST(ScopedObjectContextTest, RestoresThePreviousContext) {
  auto outer = std::make_shared<StaticObjectContext>(nullptr, nullptr, nullptr);
  auto inner = std::make_shared<StaticObjectContext>(nullptr, nullptr, nullptr);
  ScopedObjectContext a(outer);
  {
    // While b lives, inner is current; its destructor puts outer back, so scopes must end in
    // reverse order.
    ScopedObjectContext b(inner);
    EXPECT_EQ(CurrentObjectContext(), inner);
  }
  EXPECT_EQ(CurrentObjectContext(), outer);
}

}  // namespace
}  // namespace quillmark

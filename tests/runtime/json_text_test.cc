// The reader of the history's flat JSON objects: what it takes and what it
// refuses, and that what the writer writes reads back.
#include "runtime/json_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "quillmark/errors.h"
#include "testing/control_names.h"

namespace quillmark {
namespace {

// The members as "name=kind:text" lines, so a case reads as one string.
std::string Shown(const std::vector<std::pair<std::string, Value>>& members) {
  static constexpr const char* kKinds[] = {"empty", "null", "int", "double", "bool", "text"};
  std::string out;
  for (const auto& [name, value] : members) {
    out += name + "=" + kKinds[static_cast<int>(value.kind())] + ":" + value.ToText() + "\n";
  }
  return out;
}

TEST(JsonTextTest, ReadsFlatObjectsOfScalarsAndArrays) {
  const struct {
    const char* json;
    const char* members;
  } cases[] = {
      {"{}", ""},
      {" \t\r\n{ } \n", ""},
      {R"({"a":"x","b":-12,"c":1.5,"d":null,"e":true,"f":false})",
       "a=text:x\nb=int:-12\nc=double:1.5\nd=null:\ne=bool:True\nf=bool:False\n"},
      {R"({ "g" : [1, 2 ,3] , "h":[] })", "g=text:[1, 2 ,3]\nh=text:[]\n"},
      {R"({"n":0,"m":-0.25e1,"big":9223372036854775807})",
       "n=int:0\nm=double:-2.5\nbig=int:9223372036854775807\n"},
      {R"({"s":"\"\\\/\b\n\t\u00e9\ud83d\ude00 图"})", "s=text:\"\\/\b\n\té😀 图\n"},
      {R"({"":""})", "=text:\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(Shown(ParseFlatObject(c.json)), c.members);
  }
}

TEST(JsonTextTest, RefusesAnythingElse) {
  for (const char* json : {
           "",
           "[]",
           "\"a\"",
           "{",
           R"({"a":1,})",
           R"({"a" 1})",
           R"({a:1})",
           R"({'a':1})",
           R"({"a":})",
           R"({"a":{}})",
           R"({"a":[{}]})",
           R"({"a":[[1]]})",
           R"({"a":1} x)",
           R"({"a":1}{})",
           R"({"a":01})",
           R"({"a":1.})",
           R"({"a":.5})",
           R"({"a":+1})",
           R"({"a":-})",
           R"({"a":1e})",
           R"({"a":0x10})",
           R"({"a":nul})",
           R"({"a":truex})",
           R"({"a":"x)",
           "{\"a\":\"\x01\"}",
           "{\"a\":\"\xff\"}",
           "{\"a\":\"\xe5\x9b\"}",
           R"({"a":"\x"})",
           R"({"a":"\u12"})",
           R"({"a":"\ud800"})",
           R"({"a":"\udc00\ud800"})",
       }) {
    SCOPED_TRACE(json);
    EXPECT_THROW(ParseFlatObject(json), Error);
  }
}

TEST(JsonTextTest, ReadsBackWhatTheWriterWrites) {
  std::string text = "引号\"、反斜杠\\、换行\n、控制\x01、";
  text += '\0';
  text += "NUL\x7f";
  std::string json = "{";
  AppendJsonString(json, "s");
  json += ':';
  AppendJsonValue(json, Value(text));
  json += ",\"n\":";
  AppendJsonValue(json, Value(int64_t{-7}));
  json += ",\"d\":";
  AppendJsonValue(json, Value(0.1));
  json += '}';
  const auto members = ParseFlatObject(json);
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].second.ToText(), text);
  EXPECT_EQ(members[1].second.integer(), -7);
  EXPECT_EQ(members[2].second.dbl(), 0.1);
}

// Every control is an escape, so the JSON is safe on a terminal and a
// reader still gets the stored text back exactly.
TEST(JsonTextTest, ControlsAreEscapesThatReadBack) {
  for (const testing::ControlName& name : testing::kControlNames) {
    SCOPED_TRACE(name.label);
    std::string json;
    AppendJsonString(json, name.stored);
    EXPECT_EQ(json, "\"" + name.json + "\"");
    EXPECT_EQ(testing::RawControls(json, ""), "");
    EXPECT_EQ(ParseFlatObject("{\"s\":" + json + "}").at(0).second.ToText(), name.stored);
  }
  std::string c1;
  AppendJsonString(c1, "\xc2\x80\xc2\x9f\xc2\xa0");
  EXPECT_EQ(c1, "\"\\u0080\\u009f\xc2\xa0\"");
}

// Field lists an older writer stored with DEL or C1 controls raw come out
// escaped; any other stored text comes out as it was.
TEST(JsonTextTest, ReadJsonIsAppendedWithItsRawControlsEscaped) {
  const struct {
    std::string stored;
    std::string shown;
  } cases[] = {
      {R"({ "a" : "x", "b":[1, 2] })", R"({ "a" : "x", "b":[1, 2] })"},
      {"{\"a\":\"ed\xc2\x85\x7f\xc2\xa0\\\\n 图\"}", "{\"a\":\"ed\\u0085\\u007f\xc2\xa0\\\\n 图\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    std::string out = "[";
    AppendReadJson(out, c.stored);
    EXPECT_EQ(out, "[" + c.shown);
    EXPECT_EQ(Shown(ParseFlatObject(c.shown)), Shown(ParseFlatObject(c.stored)));
  }
}

TEST(JsonTextTest, IntegerArrays) {
  EXPECT_EQ(ParseIntegerArray("[]"), std::vector<int64_t>{});
  EXPECT_EQ(ParseIntegerArray(" [3, -4,5] "), (std::vector<int64_t>{3, -4, 5}));
  for (const char* json : {"[1.5]", "[\"1\"]", "[1,]", "[1] 2", "{}", "[null]"}) {
    SCOPED_TRACE(json);
    EXPECT_THROW(ParseIntegerArray(json), Error);
  }
}

// A field is found by its name letter case aside, the first of a spelling
// winning, as the restore and the history page both look fields up.
TEST(JsonTextTest, FieldsAreFoundWithoutRegardToCase) {
  Fields fields = ParseFlatObject(R"({"Class_Name":"a","class_name":"b","QQ":1})");
  const struct {
    const char* name;
    const char* found;  // nullptr: none
  } cases[] = {
      {"class_name", "a"}, {"CLASS_NAME", "a"}, {"qq", "1"}, {"class", nullptr}, {"", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Value* found = FindField(std::as_const(fields), c.name);
    if (c.found == nullptr) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->ToText(), c.found);
    }
  }
  *FindField(fields, "qq") = Value(2);
  EXPECT_EQ(fields[2].second, Value(2));
}

}  // namespace
}  // namespace quillmark

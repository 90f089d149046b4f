// The history for programs: an entry's JSON object byte for byte, and the
// stored field lists inline where they read as objects, as strings where
// they don't.
#include "history/history_json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "history/history_text.h"

namespace quillmark::history {
namespace {

class HistoryJsonTest : public ::testing::Test {
 protected:
  HistoryJsonTest() { EXPECT_TRUE(UseTimeZone("Asia/Shanghai")); }
};

Entry Save() {
  return Entry{.entry_id = 4,
               .changed_at = "2020-12-22T00:00:00.000000Z",
               .user_id = 6,
               .user_name = "李娜",
               .client = "192.0.2.1",
               .page = "admin",
               .action = "save",
               .object_kind = "account",
               .object_id = 5,
               .object_name = "张伟",
               .before = R"({"user_id":5,"user_name":"张伟"})",
               .after = std::nullopt,
               .note = std::string(kPasswordChanged),
               .detail = std::nullopt};
}

TEST_F(HistoryJsonTest, AnEntryIsOneObjectOfEveryFieldInOrder) {
  std::string out = "[";
  AppendJsonEntry(out, Save());
  EXPECT_EQ(out,
            "[{\"entry_id\":4,\"changed_at\":\"2020-12-22T00:00:00.000000Z\","
            "\"local_time\":\"2020-12-22 08:00\",\"user_id\":6,\"user_name\":\"李娜\","
            "\"client\":\"192.0.2.1\",\"page\":\"admin\",\"action\":\"save\","
            "\"object_kind\":\"account\",\"object_id\":5,\"object_name\":\"张伟\","
            "\"before\":{\"user_id\":5,\"user_name\":\"张伟\"},\"after\":null,"
            "\"note\":\"密码已修改\",\"detail\":null,\"sentence\":\"" +
                Sentence(Save()) + "\"}");
}

TEST_F(HistoryJsonTest, TextIsEscapedAndStoredListsThatDontReadAreStrings) {
  const struct {
    const char* name;
    std::optional<std::string> stored;
    std::string json;
  } cases[] = {
      {"absent", std::nullopt, "null"},
      {"an object", R"({"class_id":12,"class_name":"图片新闻"})",
       R"({"class_id":12,"class_name":"图片新闻"})"},
      {"an object holding an array", R"({"ids":[1,2]})", R"({"ids":[1,2]})"},
      {"an empty object", "{}", "{}"},
      {"a nested object", R"({"a":{"b":1}})", R"("{\"a\":{\"b\":1}}")"},
      {"cut short", R"({"a":1)", R"("{\"a\":1")"},
      {"text after the object", "{} x", R"("{} x")"},
      {"plain text", "plain", R"("plain")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Entry entry = Save();
    entry.before = c.stored;
    entry.after = c.stored;
    entry.detail = c.stored;
    std::string out;
    AppendJsonEntry(out, entry);
    EXPECT_NE(out.find(",\"before\":" + c.json + ",\"after\":" + c.json + ","), std::string::npos)
        << out;
    EXPECT_NE(out.find(",\"detail\":" + c.json + ",\"sentence\":"), std::string::npos) << out;
  }
  Entry quoted = Save();
  quoted.object_name = "财务\"处\n";
  quoted.client = "\\";
  std::string out;
  AppendJsonEntry(out, quoted);
  EXPECT_NE(out.find(R"("object_name":"财务\"处\n")"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("client":"\\")"), std::string::npos) << out;
}

}  // namespace
}  // namespace quillmark::history

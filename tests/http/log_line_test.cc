// The log lines as text and as JSON: the listener's fields, the
// application's, and text that would break a line.
#include "http/log_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "quillmark/value.h"
#include "runtime/json_text.h"

namespace quillmark::http {
namespace {

// The server's other lines, and text that would break a line, stay JSON.
TEST(LogLineTest, MessagesAndOddTextStayOneJsonObject) {
  const std::string message =
      MessageLogLine("3 requests refused\n\"quoted\" \xff", LogFormat::kJson);
  EXPECT_EQ(message.find('\n'), std::string::npos);
  std::map<std::string, Value> fields;
  for (auto& [name, value] : ParseFlatObject(message)) fields[name] = value;
  EXPECT_EQ(fields["message"].ToText(), "3 requests refused\n\"quoted\" \xEF\xBF\xBD");
  EXPECT_TRUE(fields.contains("time"));
  EXPECT_EQ(MessageLogLine("plain", LogFormat::kText), "plain");

  const LogField fields_of_site[] = {LogField::Integer("account_id", 4),
                                     LogField::Text("client", "198.51.100.7", true)};
  const RequestLogFields request{.peer = "10.0.0.1",
                                 .method = "GET",
                                 .target = "/a\x01?q=1",
                                 .status = 500,
                                 .elapsed = std::chrono::microseconds(1260),
                                 .fields = fields_of_site,
                                 .note = "error 500: \"x\""};
  EXPECT_EQ(RequestLogLine(request, LogFormat::kText),
            "10.0.0.1 GET /a\\x01 500 1.3ms client 198.51.100.7 error 500: \"x\"");
  fields.clear();
  for (auto& [name, value] : ParseFlatObject(RequestLogLine(request, LogFormat::kJson))) {
    fields[name] = value;
  }
  EXPECT_EQ(fields["path"].ToText(), "/a\x01");
  EXPECT_EQ(fields["client"].ToText(), "198.51.100.7");
  EXPECT_TRUE(fields["account_id"] == Value(4));
  EXPECT_EQ(fields["note"].ToText(), "error 500: \"x\"");
  EXPECT_EQ(UtcTimestamp(std::chrono::system_clock::time_point(
                std::chrono::milliseconds(1'700'000'000'123))),
            "2023-11-14T22:13:20.123Z");
}

// The line's own fields, then the application's in the order it gave
// them, then the peer and the note; the text line shows only the fields
// meant for it.
TEST(LogLineTest, TheApplicationsFieldsKeepTheirOrderAndKind) {
  const struct Case {
    const char* name;
    std::vector<LogField> fields;
    std::string note;
    std::string text;
    std::string json;  // after the time
  } cases[] = {
      {"none",
       {},
       "",
       "10.0.0.1 GET /a 200 0.0ms",
       R"("method":"GET","path":"/a","status":200,"ms":0.0,"peer":"10.0.0.1"})"},
      {"every kind",
       {LogField::Integer("account_id", -4), LogField::Null("who"),
        LogField::Text("client", "a\"b", true)},
       "why",
       "10.0.0.1 GET /a 200 0.0ms client a\"b why",
       R"("method":"GET","path":"/a","status":200,"ms":0.0,"account_id":-4,"who":null,)"
       R"("client":"a\"b","peer":"10.0.0.1","note":"why"})"},
      {"cut like the peer",
       {LogField::Text("client", std::string(70, 'c'), true)},
       "",
       "10.0.0.1 GET /a 200 0.0ms client " + std::string(64, 'c') + "...",
       R"("method":"GET","path":"/a","status":200,"ms":0.0,"client":")" + std::string(64, 'c') +
           R"(","peer":"10.0.0.1"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RequestLogFields request{.peer = "10.0.0.1",
                                   .method = "GET",
                                   .target = "/a?b",
                                   .status = 200,
                                   .fields = c.fields,
                                   .note = c.note};
    EXPECT_EQ(RequestLogLine(request, LogFormat::kText), c.text);
    const std::string json = RequestLogLine(request, LogFormat::kJson);
    ASSERT_TRUE(json.starts_with(R"({"time":")")) << json;
    EXPECT_EQ(json.substr(json.find(",\"method\"") + 1), c.json);
  }
}

}  // namespace
}  // namespace quillmark::http

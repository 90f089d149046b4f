#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "web/app/host_app.h"
#include "web/app/host_error.h"
#include "quillmark/errors.h"

namespace quillmark::web {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(ErrorResponseTest, EachFailureHasItsStatusAPageAndOneLogLine) {
  std::vector<std::string> log;
  HostConfig config;
  config.db_url = "postgresql://site:hunter2@db.internal/site";
  config.org = "单位";
  config.log = [&](std::string_view line) { log.emplace_back(line); };
  HostApp app(config);

  struct Case {
    std::exception_ptr failure;
    int status;
    const char* page_title;
    const char* note;  // how the log note begins
  };
  const Case cases[] = {
      {std::make_exception_ptr(ConversionError("id", "abc")), 400, "请求无效",
       "error 400: value of \"id\""},
      // A typed value the data layer refused for an integer column names
      // the column and its rule, never a server error.
      {std::make_exception_ptr(ColumnValueError(
           "cannot store the text \"abc\" in the integer column \"class_order\"",
           "select * from jwclass ...", "class_order")),
       400, "排序（class_order）必须是 -32768 到 32767 之间的整数",
       "error 400: cannot store the text"},
      {std::make_exception_ptr(ColumnValueError("cannot store the number 1e30", "", "hits")),
       400, "字段 hits 必须是", "error 400: cannot store the number"},
      {std::make_exception_ptr(ConflictError("row changed", "update ywusers ...")), 409,
       "数据已被修改", "error 409: the row changed"},
      {std::make_exception_ptr(IdsExhaustedError("jwclass")), 507, "栏目编号已用完",
       "error 507: every id the pages can address (1..32767) has been given out in jwclass"},
      {std::make_exception_ptr(HttpError(403, "cross-origin request refused")), 403, "禁止访问",
       "error 403: cross-origin request refused"},
      {std::make_exception_ptr(HttpError(413, "too large")), 413, "请求内容过大",
       "error 413: too large"},
      {std::make_exception_ptr(
           DatabaseError("syntax error near postgresql://site:hunter2@db.internal/site", "")),
       500, "服务器错误", "error 500: database error: syntax error"},
      // A database that can't serve now is no fault of ours: 503, try later.
      {std::make_exception_ptr(DatabaseError(
           "could not connect to postgresql://site:hunter2@db.internal/site", "", "08001")),
       503, "数据库暂时不可用", "database unavailable: could not connect"},
      {std::make_exception_ptr(DatabaseError("database is locked", "update jwclass ...", "55P03")),
       503, "数据库暂时不可用", "database unavailable: database is locked"},
      {std::make_exception_ptr(DatabaseError("disk full", "insert ...", "53100")), 503,
       "数据库暂时不可用", "database unavailable: disk full"},
      // A programming error, not the database's; its statement stays out of the log.
      {std::make_exception_ptr(MisuseError("field \"user_name\": there is no current row",
                                           "select * from ywusers where user_name = 'hunter2'")),
       500, "服务器错误",
       "error 500: misuse of the data layer: field \"user_name\": there is no current row"},
      {std::make_exception_ptr(MissingObjectError("no class Quillmark.DataConn")), 500,
       "服务器错误", "error 500: missing object: no class"},
      {std::make_exception_ptr(std::runtime_error("boom")), 500, "服务器错误",
       "error 500: failure: boom"},
      {std::make_exception_ptr(42), 500, "服务器错误", "error 500: unknown failure"},
  };
  for (const Case& c : cases) {
    log.clear();
    http::HttpResponse response = app.ErrorResponse(c.failure);
    EXPECT_EQ(response.status, c.status);
    EXPECT_THAT(response.body, HasSubstr(c.page_title));
    EXPECT_THAT(response.body, Not(HasSubstr("hunter2")));
    // The reason joins the request's own log line, so nothing is logged here.
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(response.log_note.starts_with(c.note)) << response.log_note;
    EXPECT_THAT(response.log_note, Not(HasSubstr("hunter2")));
    EXPECT_EQ(response.Header("Retry-After") != nullptr, c.status == 503) << c.status;
  }
}

TEST(ErrorResponseTest, HandleNeverThrowsAndAddsSafetyHeaders) {
  HostConfig config;
  config.db_url = "sqlite:/nonexistent/dir/site.db";
  config.log = [](std::string_view) {};
  config.origins = {"http://127.0.0.1:1"};
  HostApp app(config);
  http::HttpRequest request;
  request.method = "GET";
  request.target = "/class";
  request.headers = {{"Host", "127.0.0.1:1"}, {"Cookie", "qm_session=" + std::string(43, 'a')}};
  http::HttpResponse response = app.Handle(request);
  EXPECT_EQ(response.status, 500);  // the database cannot be opened
  ASSERT_NE(response.Header("X-Content-Type-Options"), nullptr);
  ASSERT_NE(response.Header("Content-Security-Policy"), nullptr);
  EXPECT_THAT(*response.Header("Content-Security-Policy"), HasSubstr("frame-ancestors 'none'"));

  // The listener's own answers (a body too large, too slow, no worker free)
  // carry the same headers and the site's page.
  for (int status : {408, 413, 431, 503}) {
    http::HttpResponse refusal = app.Refusal(status);
    EXPECT_EQ(refusal.status, status);
    EXPECT_NE(refusal.Header("Content-Security-Policy"), nullptr) << status;
    EXPECT_THAT(refusal.body, HasSubstr("<h1>" + std::to_string(status) + " ")) << status;
  }
}

// Only what needs neither the database nor a wait may skip the workers.
TEST(ErrorResponseTest, OnlyDatabaseFreeRequestsAreQuick) {
  struct Case {
    const char* method;
    const char* target;
    bool cookie;
    bool quick;
  };
  for (const Case& c : {Case{"GET", "/static/site.css", false, true},
                        Case{"HEAD", "/favicon.ico", true, true},
                        Case{"GET", "/login?next=x", false, true},
                        Case{"GET", "/login", true, false},  // the session is looked up
                        Case{"POST", "/login", false, false},
                        Case{"GET", "/class", false, false},
                        Case{"GET", "/healthz", false, false}}) {
    http::HttpRequest request;
    request.method = c.method;
    request.target = c.target;
    if (c.cookie) request.headers = {{"Cookie", "qm_session=x"}};
    EXPECT_EQ(HostApp::IsQuick(request), c.quick) << c.method << " " << c.target;
  }
}

}  // namespace
}  // namespace quillmark::web

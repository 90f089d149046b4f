// The three pages behind the sign-in: access by power, same-origin checks
// on changes, and what reaches the component.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <string>

#include "live_host.h"

namespace quillmark::host::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs a live host over a database seeded with known rows, so that a refused request can be proved
// harmless by counting. Account 3, 'victim', and class 5 are the targets that the tests try to
// change. With them in place there are three accounts and one class, the "3" and "1" that the
// checks expect when nothing was written. Tests send requests through a client, then query the
// tables directly instead of relying on the reply alone.
class PagesTest : public LiveHostTest {
 protected:
  // db_ comes from the base class, so the base setup has to run before the inserts. The rows go in
  // before StartHost, so the host finds them from its first request.
  void SetUp() override {
    LiveHostTest::SetUp();
    db_->conn().Execute(
        "insert into ywusers (user_id, user_name, user_password, user_power, user_branch, "
        "user_order, true_name) values (3, 'victim', 'x', 7, 0, 0, 'victim')");
    // The two bound values fill isshow and canadd. The class name is not ASCII, which lets later
    // tests see that it comes through page and database as intact UTF-8.
    db_->Exec(
        "insert into jwclass (class_id, class_name, class_order, isshow, canadd, branch_id, "
        "parent_id, class_path, class_child) values (5, '新闻', 1, ?, ?, 0, 0, '0', '5')",
        {Value(true), Value(true)});
    StartHost();
  }
  // Scalar hands back text, so counts are compared with strings such as "3".
  std::string Accounts() { return Scalar("select count(*) from ywusers"); }
};

TEST_F(PagesTest, SigninIsNeededForEveryPage) {
  for (const char* page : {"/class", "/admin", "/profile", "/class?act=del&id=5"}) {
    Reply reply = client_->Get(page);
    EXPECT_EQ(reply.status, 302) << page;
    EXPECT_EQ(reply.Header("location"), "/login") << page;
  }
  Reply post = client_->PostSameOrigin("/admin?act=savenew", "S1=intruder&T1=1&branch=0&power=9");
  EXPECT_EQ(post.status, 302);
  EXPECT_EQ(Accounts(), "3");
  EXPECT_EQ(Scalar("select count(*) from jwclass"), "1");
}

TEST_F(PagesTest, PagesRenderInsideTheLayout) {
  Client chief = SignedIn(kChief);
  for (const char* page : {"/class", "/admin", "/profile"}) {
    Reply reply = chief.Get(page);
    ASSERT_EQ(reply.status, 200) << page << "\n" << reply.body;
    EXPECT_EQ(reply.Header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(reply.Header("cache-control"), "no-store");
    EXPECT_EQ(reply.Header("x-frame-options"), "DENY");
    EXPECT_TRUE(reply.body.starts_with("<!DOCTYPE html>")) << page;
    EXPECT_THAT(reply.body, HasSubstr("<html lang=\"zh-CN\">"));
    EXPECT_THAT(reply.body, HasSubstr("<main>\n\r\n<!-- Quillmark -->\r\n\r\n")) << page;
    EXPECT_THAT(reply.body, HasSubstr("href=\"/admin\""));
    EXPECT_THAT(reply.body, HasSubstr("action=\"/logout\""));
  }
  EXPECT_THAT(chief.Get("/class").body, HasSubstr("新闻"));
  EXPECT_THAT(chief.Get("/admin").body, HasSubstr("victim"));
  EXPECT_THAT(chief.Get("/profile").body, HasSubstr("chief"));
}

TEST_F(PagesTest, OrdinaryAdministratorGets403OnTheAdministratorPage) {
  Client clerk = SignedIn(kOrdinary);
  Reply admin = clerk.Get("/admin");
  EXPECT_EQ(admin.status, 403);
  EXPECT_THAT(admin.body, HasSubstr("禁止访问"));
  EXPECT_EQ(clerk.Get("/admin?act=del&id=3", {"Origin: " + clerk.origin()}).status, 403);
  EXPECT_EQ(clerk.PostSameOrigin("/admin?act=savenew", "S1=new1&T1=1&branch=0&power=9").status, 403);
  EXPECT_EQ(Accounts(), "3");
  Reply cls = clerk.Get("/class");
  EXPECT_EQ(cls.status, 200);
  EXPECT_THAT(cls.body, Not(HasSubstr("href=\"/admin\"")));
  EXPECT_EQ(clerk.Get("/profile").status, 200);
}

// User 2 is the account behind kOrdinary. Its power is raised straight in the table and the same
// session is used again without a new sign-in, so a power cached in the session would still give
// 403.
TEST_F(PagesTest, PowerIsReadFromTheAccountAtEachRequest) {
  Client clerk = SignedIn(kOrdinary);
  EXPECT_EQ(clerk.Get("/admin").status, 403);
  db_->conn().Execute("update ywusers set user_power = 9 where user_id = 2");
  EXPECT_EQ(clerk.Get("/admin").status, 200);
}

TEST_F(PagesTest, CrossSiteChangesAreRefusedAndChangeNothing) {
  Client chief = SignedIn(kChief);
  const std::string create = "S1=planted&T1=1&branch=0&power=9";
  struct Case {
    const char* what;
    std::vector<std::string> headers;
  };
  const Case cases[] = {
      {"foreign Origin", {"Origin: http://evil.example"}},
      {"same host, other port", {"Origin: http://127.0.0.1:1"}},
      {"fetch metadata says cross-site", {"Sec-Fetch-Site: cross-site", "Origin: " + chief.origin()}},
      {"foreign Referer", {"Referer: http://evil.example/page.html"}},
      {"neither Origin nor Referer", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chief.Send("POST", "/admin?act=savenew", create, c.headers).status, 403) << c.what;
    EXPECT_EQ(chief.Send("GET", "/admin?act=del&id=3", {}, c.headers).status, 403) << c.what;
    EXPECT_EQ(chief.Send("GET", "/class?act=del&id=5", {}, c.headers).status, 403) << c.what;
    EXPECT_EQ(chief.Send("POST", "/class?act=save&id=5", "T1=renamed&T2=1", c.headers).status, 403)
        << c.what;
  }
  EXPECT_EQ(Accounts(), "3");
  EXPECT_EQ(Scalar("select count(*) from ywusers where user_name = 'planted'"), "0");
  EXPECT_EQ(Scalar("select class_name from jwclass where class_id = 5"), "新闻");
  // Reading needs no origin: a typed address or a bookmark works.
  EXPECT_EQ(chief.Get("/admin?act=edit&id=3").status, 200);
  EXPECT_EQ(chief.Get("/admin?page=1", {"Sec-Fetch-Site: none"}).status, 200);
}

TEST_F(PagesTest, SameOriginChangesGoThrough) {
  Client chief = SignedIn(kChief);
  EXPECT_EQ(chief.Get("/admin?act=del&id=3", {"Sec-Fetch-Site: same-origin"}).status, 200);
  EXPECT_EQ(Scalar("select count(*) from ywusers where user_id = 3"), "0");
  Reply created = chief.Send("POST", "/admin?act=savenew", "S1=viaReferer&T1=pw&branch=0&power=7",
                             {"Referer: " + chief.origin() + "/admin?act=addnew"});
  EXPECT_EQ(created.status, 200);
  EXPECT_EQ(Scalar("select count(*) from ywusers where user_name = 'viaReferer'"), "1");
}

TEST_F(PagesTest, FormValuesKeepTheirNulBytes) {
  Client chief = SignedIn(kChief);
  // The name reaches the component whole; the page's name cleaning drops
  // the NUL, so the account is "abcd", not "ab".
  Reply reply = chief.PostSameOrigin("/admin?act=savenew", "S1=ab%00cd&T1=pw&branch=0&power=7");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(Scalar("select count(*) from ywusers where user_name = 'abcd'"), "1");
  EXPECT_EQ(Scalar("select count(*) from ywusers where user_name = 'ab'"), "0");
}

TEST_F(PagesTest, FailuresMapToTheirStatus) {
  Client chief = SignedIn(kChief);
  Reply bad_id = chief.Get("/class?act=edit&id=abc");
  EXPECT_EQ(bad_id.status, 400);
  EXPECT_THAT(bad_id.body, HasSubstr("请求无效"));
  EXPECT_EQ(chief.Get("/admin?page=99999").status, 400);
  // An unconvertible order field ends the save before anything is written.
  Reply bad_order = chief.PostSameOrigin(
      "/admin?act=save&id=3", "T2=victim2&T3=&T4=&T5=v&branch=0&power=7&T6=&T7=&T8=&T9=&T10=&T11=");
  EXPECT_EQ(bad_order.status, 400);
  // The form also carried a new name, victim2. The old one is still stored, so the save did not
  // write the fields that were valid.
  EXPECT_EQ(Scalar("select user_name from ywusers where user_id = 3"), "victim");
  // The visitor gets the general error page; the name of the error type must not show in it.
  for (const Reply& r : {bad_id, bad_order}) {
    EXPECT_THAT(r.body, Not(HasSubstr("Error")));
    EXPECT_THAT(r.body, Not(HasSubstr("ConversionError")));
  }
  int error_lines = 0;
  for (const std::string& line : LogLines()) {
    // One line per request: method, path, status, time, then the reason.
    if (line.find(" 400 ") != std::string::npos &&
        line.find("ms error 400: ") != std::string::npos) {
      ++error_lines;
    }
  }
  // The three are the id that is no number, the page number 99999 and the save with the bad order
  // field.
  EXPECT_EQ(error_lines, 3);
}

TEST_F(PagesTest, ProfileEditsOnlyOnesOwnAccount) {
  Client clerk = SignedIn(kOrdinary);
  Reply saved = clerk.PostSameOrigin(
      "/profile?act=save&id=3",
      "T2=clerk&T3=&T4=0&T5=%E5%B0%8F%E6%9D%8E&branch=0&power=9&T6=&T7=&T8=&T9=&T10=&T11=");
  EXPECT_EQ(saved.status, 200);
  EXPECT_EQ(Scalar("select true_name from ywusers where user_id = 2"), "小李");
  EXPECT_EQ(Scalar("select user_power from ywusers where user_id = 2"), "7");
  EXPECT_EQ(Scalar("select true_name from ywusers where user_id = 3"), "victim");
}

}  // namespace
}  // namespace quillmark::host::testing

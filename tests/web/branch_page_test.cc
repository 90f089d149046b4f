// The departments page as a browser meets it: the list, changes that
// redirect with their message shown once, a delete that asks first,
// refusals shown as the banner, and only for system administrators.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "live_host.h"

namespace quillmark::web::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class BranchPageTest : public LiveHostTest {
 protected:
  void SetUp() override {
    LiveHostTest::SetUp();
    db_->Exec(
        "insert into branch (branch_id, branch_name, branch_order) values (1, '办公室', 5), "
        "(2, '<b>财务</b>', 10), (3, '后勤处', 1)");
    db_->Exec(
        "insert into jwclass (class_id, class_name, class_order, isshow, branch_id, parent_id, "
        "class_path, class_child) values (1, '新闻', 1, ?, 1, 0, '0', '1')",
        {Value(true)});
    db_->Exec("update ywusers set user_branch = 2 where user_id = 2");
    StartHost();
  }
  std::string Rows() {
    return db_->Joined(
        "select branch_id || ':' || branch_name || ':' || branch_order from branch "
        "order by branch_id");
  }
  std::string Entries() {
    return Scalar("select count(*) from qm_history where page = 'branches'");
  }
};

TEST_F(BranchPageTest, ListsTheDepartmentsWithTheirCountsAndForms) {
  Client chief = SignedIn(kChief);
  const Reply page = chief.Get("/branches");
  EXPECT_EQ(page.status, 200);
  for (const char* text : {
           "<title>部门管理 - 测试单位</title>",
           "<a href=\"/branches\" aria-current=\"page\">部门管理</a>",
           "<tr><td>2</td><td>&lt;b&gt;财务&lt;/b&gt;</td><td>10</td><td>0</td><td>1</td>",
           "<tr><td>1</td><td>办公室</td><td>5</td><td>1</td><td>0</td>",
           "<form method=\"post\" action=\"/branches?act=rename&amp;id=2\">",
           "value=\"&lt;b&gt;财务&lt;/b&gt;\"",
           "<form method=\"post\" action=\"/branches?act=order&amp;id=1\">",
           "<a href=\"/branches?act=del&amp;id=3\">删除</a>",
           "<form method=\"post\" action=\"/branches?act=add\">",
           "<aside class=\"help\" aria-label=\"填写说明\">",
       }) {
    EXPECT_THAT(page.body, HasSubstr(text));
  }
  EXPECT_THAT(page.body, Not(HasSubstr("<b>财务</b>")));
  // Larger order first.
  EXPECT_LT(page.body.find("<td>2</td>"), page.body.find("<td>1</td><td>办公室"));
}

TEST_F(BranchPageTest, ChangesRedirectAndTheirMessageShowsOnce) {
  Client chief = SignedIn(kChief);
  struct Case {
    std::string target, body, message, rows;
  };
  const Case cases[] = {
      {"/branches?act=add", "name=+研发部+&order=7", "部门「研发部」已添加。",
       "1:办公室:5,2:<b>财务</b>:10,3:后勤处:1,4:研发部:7"},
      {"/branches?act=rename&id=4", "name=技术部", "部门已改名为「技术部」。",
       "1:办公室:5,2:<b>财务</b>:10,3:后勤处:1,4:技术部:7"},
      {"/branches?act=order&id=4", "order=-3", "排序已保存。",
       "1:办公室:5,2:<b>财务</b>:10,3:后勤处:1,4:技术部:-3"},
      {"/branches?act=del&id=4", "", "部门「技术部」已删除。",
       "1:办公室:5,2:<b>财务</b>:10,3:后勤处:1"},
  };
  int entries = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const Reply done = chief.PostSameOrigin(c.target, c.body);
    EXPECT_EQ(done.status, 303);
    EXPECT_EQ(done.Header("location"), "/branches");
    EXPECT_EQ(Rows(), c.rows);
    EXPECT_EQ(Entries(), std::to_string(++entries));
    EXPECT_THAT(chief.Get("/branches").body,
                HasSubstr("<div class=\"banner done notices\" role=\"status\"><p>" + c.message +
                          "</p></div>"));
    EXPECT_THAT(chief.Get("/branches").body, Not(HasSubstr(c.message)));
  }
  // Under the signed-in account and the client's address.
  EXPECT_EQ(Scalar("select distinct user_id || ' ' || user_name || ' ' || client from qm_history "
                   "where page = 'branches'"),
            "1 chief 127.0.0.1");
}

TEST_F(BranchPageTest, ADeleteAsksFirstUnlessItCannotBeDone) {
  Client chief = SignedIn(kChief);
  const Reply question = chief.Get("/branches?act=del&id=3");
  EXPECT_EQ(question.status, 200);
  for (const char* text : {"确定要删除部门「后勤处」（编号 3）吗？",
                           "<form method=\"post\" action=\"/branches?act=del&amp;id=3\">",
                           "确认删除", "<a href=\"/branches\" class=\"cancel\">取消</a>"}) {
    EXPECT_THAT(question.body, HasSubstr(text));
  }
  EXPECT_THAT(question.body, Not(HasSubstr("<aside")));
  const Reply in_use = chief.Get("/branches?act=del&id=1");
  EXPECT_EQ(in_use.status, 200);
  EXPECT_THAT(in_use.body,
              HasSubstr("<div class=\"banner refused\" role=\"alert\"><p>部门「办公室」还有 1 "
                        "个栏目、0 个管理员在用，不能删除。</p></div>"));
  EXPECT_THAT(in_use.body, Not(HasSubstr("确认删除")));
  const Reply gone = chief.Get("/branches?act=del&id=99");
  EXPECT_EQ(gone.status, 404);
  EXPECT_THAT(gone.body, HasSubstr("<p>没有找到这个部门！</p>"));
  EXPECT_EQ(Rows(), "1:办公室:5,2:<b>财务</b>:10,3:后勤处:1");  // the links change nothing
}

TEST_F(BranchPageTest, ARefusedChangeShowsTheListWithItsBanner) {
  Client chief = SignedIn(kChief);
  struct Case {
    std::string target, body, sentence;
  };
  const Case cases[] = {
      {"/branches?act=add", "name=+++&order=3", "部门名称不能为空。"},
      {"/branches?act=rename&id=2", "name=a%09b", "部门名称不能含有换行、制表符等控制字符。"},
      {"/branches?act=rename&id=9", "name=x", "没有找到这个部门！"},
      {"/branches?act=order&id=9", "order=1", "没有找到这个部门！"},
      {"/branches?act=del&id=2", "",
       "部门「<b>财务</b>」还有 0 个栏目、1 个管理员在用，不能删除。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const Reply refused = chief.PostSameOrigin(c.target, c.body);
    EXPECT_EQ(refused.status, 200);
    EXPECT_THAT(refused.body, HasSubstr("<body data-outcome=\"refused\">"));
    std::string banner;
    for (char ch : c.sentence) {
      banner += ch == '<'   ? std::string("&lt;")
                : ch == '>' ? std::string("&gt;")
                            : std::string(1, ch);
    }
    EXPECT_THAT(refused.body, HasSubstr("<div class=\"banner refused\" role=\"alert\"><p>" +
                                        banner + "</p></div>"));
    EXPECT_THAT(refused.body, HasSubstr("<table id=\"branch-list\">"));
  }
  // A refused add keeps what was typed in its form.
  EXPECT_THAT(chief.PostSameOrigin("/branches?act=add", "name=+++&order=3").body,
              HasSubstr("id=\"branch-order\" name=\"order\" size=\"6\" inputmode=\"numeric\" "
                        "value=\"3\""));
  EXPECT_EQ(Rows(), "1:办公室:5,2:<b>财务</b>:10,3:后勤处:1");
  EXPECT_EQ(Entries(), "0");
}

TEST_F(BranchPageTest, BadNumbersAndUnknownActionsAreRefusedBeforeAnyChange) {
  Client chief = SignedIn(kChief);
  struct Case {
    std::string target, body;
    long status;
    std::string text;
  };
  const Case cases[] = {
      {"/branches?act=order&id=1", "order=abc", 400, "排序必须是 -32768 到 32767 之间的整数"},
      {"/branches?act=add", "name=x&order=40000", 400, "排序必须是 -32768 到 32767 之间的整数"},
      {"/branches?act=rename&id=99999", "name=x", 400, "编号必须是 -32768 到 32767 之间的整数"},
      {"/branches?act=del&id=x", "", 400, "编号必须是"},
      {"/branches?act=drop", "", 400, "请求无效"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " " + c.body);
    const Reply refused = chief.PostSameOrigin(c.target, c.body);
    EXPECT_EQ(refused.status, c.status);
    EXPECT_THAT(refused.body, HasSubstr(c.text));
  }
  EXPECT_EQ(chief.Get("/branches?act=del&id=x").status, 400);
  EXPECT_EQ(Rows(), "1:办公室:5,2:<b>财务</b>:10,3:后勤处:1");
  EXPECT_EQ(Entries(), "0");
}

TEST_F(BranchPageTest, OnlyASystemAdministratorReachesItAndOnlyFromTheSite) {
  Client chief = SignedIn(kChief);
  Client clerk = SignedIn(kOrdinary);
  EXPECT_THAT(chief.Get("/class").body, HasSubstr("<a href=\"/branches\">部门管理</a>"));
  EXPECT_THAT(clerk.Get("/class").body, Not(HasSubstr("href=\"/branches\"")));
  EXPECT_EQ(clerk.Get("/branches").status, 403);
  EXPECT_EQ(clerk.Get("/branches?act=del&id=3").status, 403);
  EXPECT_EQ(clerk.PostSameOrigin("/branches?act=del&id=3", "").status, 403);
  EXPECT_EQ(client_->Get("/branches").status, 302);  // to the sign-in
  for (const std::vector<std::string>& headers :
       {std::vector<std::string>{}, std::vector<std::string>{"Origin: http://evil.example"}}) {
    EXPECT_EQ(chief.Send("POST", "/branches?act=del&id=3", "", headers).status, 403);
    EXPECT_EQ(chief.Send("POST", "/branches?act=add", "name=x", headers).status, 403);
  }
  EXPECT_EQ(Rows(), "1:办公室:5,2:<b>财务</b>:10,3:后勤处:1");
  EXPECT_EQ(Entries(), "0");
}

}  // namespace
}  // namespace quillmark::web::testing

// What the host adds around the pages so that a slip loses nothing: delete
// links that ask first, the categories a delete leaves out of the table,
// and changes that redirect, their messages shown once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "live_host.h"

namespace quillmark::web::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class PageFlowTest : public LiveHostTest {
 protected:
  void SetUp() override {
    LiveHostTest::SetUp();
    // 新闻中心 > 单位新闻 > 图片新闻, and 规章制度 beside them.
    const char* rows[] = {"(1, '新闻中心', 30, 0, '0', '1,2,3')", "(2, '单位新闻', 20, 1, '0,1', '2,3')",
                          "(3, '图片新闻', 10, 2, '0,1,2', '3')", "(4, '规章制度', 10, 0, '0', '4')"};
    for (const char* row : rows) {
      db_->Exec(std::string("insert into jwclass (class_id, class_name, class_order, parent_id, "
                            "class_path, class_child, isshow, canadd, branch_id) values ") +
                    std::string(row).insert(std::string(row).size() - 1, ", ?, ?, 0"),
                {Value(true), Value(true)});
    }
    db_->Exec("insert into article (article_id, class_id, title) values (1, 1, 'a'), (2, 1, 'b'), "
              "(3, 2, 'c')");
    db_->Exec(
        "insert into ywusers (user_id, user_name, user_password, user_power, user_branch, "
        "user_order, true_name) values (3, 'victim', 'x', 7, 0, 0, 'victim')");
    StartHost();
  }
  std::string Count(const std::string& table_and_condition) {
    return Scalar("select count(*) from " + table_and_condition);
  }
};

TEST_F(PageFlowTest, ACategoryDeleteAsksFirstAndItsChildrenCanBeReattached) {
  Client chief = SignedIn(kChief);
  const Reply question = chief.Get("/class?act=del&id=1");
  EXPECT_EQ(question.status, 200);
  for (const char* text :
       {"删除栏目", "确定要删除栏目「新闻中心」（编号 1）吗？", "它下面的 2 个子栏目不会删除",
        "它的 2 篇文章将移到栏目 0。", "<form method=\"post\" action=\"/class?act=del&amp;id=1\">",
        "确认删除", "<a href=\"/class\" class=\"cancel\">取消</a>"}) {
    EXPECT_THAT(question.body, HasSubstr(text));
  }
  EXPECT_THAT(question.body, HasSubstr("<a href=\"/history?object=1&amp;kind=category\">它的操作记录</a>"));
  EXPECT_THAT(chief.Get("/class?act=del&id=4").body, HasSubstr("它没有子栏目。"));
  EXPECT_EQ(Count("jwclass"), "4");  // the link alone changes nothing

  const Reply deleted = chief.PostSameOrigin("/class?act=del&id=1", "");
  EXPECT_EQ(deleted.status, 303);
  EXPECT_EQ(deleted.Header("location"), "/class");
  EXPECT_EQ(Count("jwclass"), "3");
  EXPECT_EQ(Count("article where class_id = 0"), "2");
  // Recorded under the signed-in account and the address it came from.
  EXPECT_EQ(Scalar("select user_id || ' ' || user_name || ' ' || client || ' ' || page || ' ' || "
                   "action || ' ' || object_id || ' ' || detail from qm_history "
                   "where object_kind = 'category'"),
            "1 chief 127.0.0.1 class delete 1 {\"moved_articles\":[1,2]}");

  // Out of the table, but listed below it with the parent they still name.
  Reply listed = chief.Get("/class");
  const size_t section = listed.body.find("<section class=\"unattached\"");
  ASSERT_NE(section, std::string::npos);
  // It follows the page's own markup, which ends with its form.
  EXPECT_LT(listed.body.find("</form></table>"), section);
  const std::string unattached = listed.body.substr(section);
  EXPECT_THAT(unattached, HasSubstr("未挂接的栏目"));
  // For a system administrator, each links its history too.
  EXPECT_THAT(unattached, HasSubstr("<tr><td>2</td><td>单位新闻</td><td>1</td><td><a "
                                    "href=\"/class?act=edit&amp;id=2\">修改</a> <a "
                                    "href=\"/history?object=2&amp;kind=category\">记录</a></td></tr>"));
  EXPECT_THAT(unattached, HasSubstr("<tr><td>3</td><td>图片新闻</td><td>2</td>"));
  EXPECT_THAT(unattached, Not(HasSubstr("规章制度")));
  // The edit form has none: it is no list.
  EXPECT_THAT(chief.Get("/class?act=edit&id=2").body, Not(HasSubstr("未挂接的栏目")));

  EXPECT_EQ(chief.PostSameOrigin("/class?act=save&id=2", "T1=单位新闻&T2=20&branch=0&parent_id=4")
                .status,
            303);
  listed = chief.Get("/class");
  EXPECT_THAT(listed.body, Not(HasSubstr("未挂接的栏目")));
  EXPECT_THAT(listed.body, HasSubstr("图片新闻"));  // the child came back with its subtree

  const Reply gone = chief.Get("/class?act=del&id=1");
  EXPECT_EQ(gone.status, 404);
  EXPECT_THAT(gone.body, HasSubstr("没有找到编号为 1 的栏目，它可能已被删除。"));
}

TEST_F(PageFlowTest, AnAccountDeleteAsksFirstButOnesOwnKeepsThePagesRefusal) {
  Client chief = SignedIn(kChief);
  const Reply question = chief.Get("/admin?act=del&id=3");
  EXPECT_EQ(question.status, 200);
  EXPECT_THAT(question.body, HasSubstr("确定要删除管理员「victim」（编号 3）吗？"));
  EXPECT_THAT(question.body, HasSubstr("action=\"/admin?act=del&amp;id=3\""));
  // From the list's second page, both answers lead back to it.
  const Reply from_page = chief.Get("/admin?act=del&id=3&page=2");
  EXPECT_THAT(from_page.body, HasSubstr("action=\"/admin?act=del&amp;id=3&amp;page=2\""));
  EXPECT_THAT(from_page.body, HasSubstr("<a href=\"/admin?page=2\" class=\"cancel\">取消</a>"));
  EXPECT_EQ(Count("ywusers where user_id = 3"), "1");
  const Reply deleted = chief.PostSameOrigin("/admin?act=del&id=3", "");
  EXPECT_EQ(deleted.status, 303);
  EXPECT_EQ(deleted.Header("location"), "/admin");
  EXPECT_EQ(Count("ywusers where user_id = 3"), "0");
  EXPECT_EQ(chief.Get("/admin?act=del&id=3").status, 404);

  const std::string own = "/admin?act=del&id=" + std::to_string(kChief.id);
  for (const Reply& refused : {chief.Get(own), chief.PostSameOrigin(own, "")}) {
    EXPECT_EQ(refused.status, 200);
    EXPECT_THAT(refused.body, HasSubstr("alert('用户不能删除自己！')"));
    EXPECT_THAT(refused.body, Not(HasSubstr("确认删除")));
  }
  EXPECT_EQ(Count("ywusers where user_id = " + std::to_string(kChief.id)), "1");
}

TEST_F(PageFlowTest, ADoneChangeRedirectsAndItsMessagesShowOnce) {
  Client chief = SignedIn(kChief);
  const Reply created =
      chief.PostSameOrigin("/class?act=save&id=0", "T1=新栏目&T2=5&branch=0&parent_id=4");
  EXPECT_EQ(created.status, 303);
  EXPECT_EQ(created.Header("location"), "/class");
  const std::string id = Scalar("select class_id from jwclass where class_name = '新栏目'");
  // The form after it offers the category just made as a parent.
  EXPECT_THAT(chief.Get("/class").body, HasSubstr("<option value=\"" + id + "\""));

  // The other fields are stored though the name is taken: done, and both
  // messages wait for the list, shown once.
  const Reply saved = chief.PostSameOrigin(
      "/admin?act=save&id=3", "T2=" + kChief.name + "&T3=&T4=2&T5=小王&branch=0&power=7");
  EXPECT_EQ(saved.status, 303);
  EXPECT_EQ(saved.Header("location"), "/admin");
  EXPECT_EQ(Scalar("select user_name || ':' || true_name from ywusers where user_id = 3"),
            "victim:小王");
  const Reply shown = chief.Get("/admin");
  EXPECT_THAT(shown.body, HasSubstr("<div class=\"banner done notices\" role=\"status\"><p>这个用户名已经有人使用！"
                                    "</p><p>保存完毕！</p></div>"));
  EXPECT_THAT(shown.body, Not(HasSubstr("alert(")));
  EXPECT_THAT(chief.Get("/admin").body, Not(HasSubstr("class=\"notices\"")));

  // A refusal shows the page with its alert, as it comes; nothing stored.
  const Reply refused =
      chief.PostSameOrigin("/class?act=save&id=0", "T1=无主&T2=1&branch=0&parent_id=99");
  EXPECT_EQ(refused.status, 200);
  EXPECT_THAT(refused.body, HasSubstr("alert('所选的父栏目不存在，请刷新后重试！')"));
  EXPECT_EQ(Count("jwclass where class_name = '无主'"), "0");

  // An account the batch form made has no order yet: its first save as
  // the form sends it names the field, and the row stays as it was.
  EXPECT_EQ(chief.PostSameOrigin("/admin?act=savenew", "S1=newbie&T1=pw&branch=0&power=7").status,
            303);
  EXPECT_THAT(chief.Get("/admin").body, HasSubstr("<p>新建完毕！</p>"));
  const std::string newbie = Scalar("select user_id from ywusers where user_name = 'newbie'");
  EXPECT_THAT(chief.Get("/admin?act=edit&id=" + newbie).body,
              HasSubstr("name='T4' size='20' value=''"));
  const Reply first_save = chief.PostSameOrigin("/admin?act=save&id=" + newbie,
                                                "T2=newbie&T3=&T4=&T5=新人&branch=0&power=7");
  EXPECT_EQ(first_save.status, 400);
  EXPECT_THAT(first_save.body, HasSubstr("排序必须是 -32768 到 32767 之间的整数"));
  EXPECT_EQ(Scalar("select coalesce(user_order, -1) || ':' || true_name from ywusers "
                   "where user_name = 'newbie'"),
            "-1:newbie");
}

}  // namespace
}  // namespace quillmark::web::testing

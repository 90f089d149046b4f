// The history page: what each change left, found by filter and paged from
// the last entry shown, and a deleted category or account restored from
// its entry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "history/history.h"
#include "live_host.h"

namespace quillmark::web::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class HistoryPageTest : public LiveHostTest {
 protected:
  void SetUp() override {
    LiveHostTest::SetUp();
    // 新闻中心 > 单位新闻 > 图片新闻; two articles in 单位新闻.
    const char* rows[] = {"(1, '新闻中心', 30, 0, '0', '1,2,3')", "(2, '单位新闻', 20, 1, '0,1', '2,3')",
                          "(3, '图片新闻', 10, 2, '0,1,2', '3')"};
    for (const char* row : rows) {
      db_->Exec(std::string("insert into jwclass (class_id, class_name, class_order, parent_id, "
                            "class_path, class_child, isshow, canadd, branch_id) values ") +
                    std::string(row).insert(std::string(row).size() - 1, ", ?, ?, 0"),
                {Value(true), Value(false)});
    }
    db_->Exec("insert into article (article_id, class_id, title) values (1, 2, 'a'), (2, 2, 'b'), "
              "(3, 1, 'c')");
    db_->Exec(
        "insert into ywusers (user_id, user_name, user_password, user_power, user_branch, "
        "user_order, true_name, email) values (3, 'victim', 'x', 7, 0, 4, '小李', 'li@example.org')");
    StartHost();
  }
  std::string Count(const std::string& table_and_condition) {
    return Scalar("select count(*) from " + table_and_condition);
  }
  // The newest entry's id of a kind of change.
  std::string EntryOf(const std::string& page, const std::string& action) {
    return Scalar("select max(entry_id) from qm_history where page = '" + page +
                  "' and action = '" + action + "'");
  }
};

TEST_F(HistoryPageTest, ADeletedCategoryComesBackWithItsArticlesUnderItsParent) {
  Client chief = SignedIn(kChief);
  ASSERT_EQ(chief.PostSameOrigin("/class?act=del&id=2", "").status, 303);
  // An article filed elsewhere since stays where it is.
  db_->Exec("update article set class_id = 1 where article_id = 2");
  const std::string entry = EntryOf("class", "delete");

  const Reply listed = chief.Get("/history");
  EXPECT_EQ(listed.status, 200);
  EXPECT_THAT(listed.body, HasSubstr("删除栏目「单位新闻」"));
  EXPECT_THAT(listed.body, HasSubstr("<a href=\"/history?act=restore&amp;id=" + entry + "\">恢复</a>"));
  EXPECT_THAT(listed.body, HasSubstr("<summary>字段</summary>"));

  const Reply question = chief.Get("/history?act=restore&id=" + entry);
  EXPECT_EQ(question.status, 200);
  EXPECT_THAT(question.body, HasSubstr("确定要恢复栏目「单位新闻」（编号 2）吗？"));
  EXPECT_THAT(question.body, HasSubstr("action=\"/history?act=restore&amp;id=" + entry + "\""));
  EXPECT_EQ(Count("jwclass"), "2");  // the question alone changes nothing

  EXPECT_EQ(chief.Send("POST", "/history?act=restore&id=" + entry, "",
                       {"Origin: http://elsewhere.example"})
                .status,
            403);
  const Reply restored = chief.PostSameOrigin("/history?act=restore&id=" + entry, "");
  EXPECT_EQ(restored.status, 303);
  EXPECT_EQ(restored.Header("location"), "/history?object=2&kind=category");
  EXPECT_EQ(Scalar("select class_name || ':' || class_order || ':' || parent_id || ':' || "
                   "class_path || ':' || class_child from jwclass where class_id = 2"),
            "单位新闻:20:1:0,1:2,3");
  EXPECT_EQ(Scalar("select class_child from jwclass where class_id = 1"), "1,2,3");
  EXPECT_EQ(Scalar("select class_path from jwclass where class_id = 3"), "0,1,2");
  EXPECT_EQ(db_->Joined("select class_id from article order by article_id"), "2,1,1");

  const Reply shown = chief.Get(restored.Header("location"));
  EXPECT_THAT(shown.body, HasSubstr("栏目「单位新闻」（编号 2）已恢复。"));
  EXPECT_THAT(shown.body, HasSubstr("1 篇文章已移回这个栏目。"));
  EXPECT_THAT(shown.body, HasSubstr("恢复了栏目「单位新闻」"));
  EXPECT_EQ(Scalar("select user_name || ' ' || object_id from qm_history where action = 'restore'"),
            "chief 2");

  // Restored once, its id is taken: a second restore is refused.
  const Reply again = chief.PostSameOrigin("/history?act=restore&id=" + entry, "");
  EXPECT_EQ(again.status, 200);
  EXPECT_THAT(again.body, HasSubstr("编号 2 已经属于栏目「单位新闻」，不能恢复。"));
  EXPECT_EQ(Count("qm_history where action = 'restore'"), "1");
}

TEST_F(HistoryPageTest, ACategoryWhoseParentIsGoneComesBackAtTheTop) {
  Client chief = SignedIn(kChief);
  ASSERT_EQ(chief.PostSameOrigin("/class?act=del&id=3", "").status, 303);
  const std::string entry = EntryOf("class", "delete");
  ASSERT_EQ(chief.PostSameOrigin("/class?act=del&id=2", "").status, 303);
  ASSERT_EQ(chief.PostSameOrigin("/history?act=restore&id=" + entry, "").status, 303);
  EXPECT_EQ(Scalar("select parent_id || ':' || class_path from jwclass where class_id = 3"), "0:0");
  EXPECT_THAT(chief.Get("/history").body,
              HasSubstr("它原来的上级栏目（编号 2）已不存在，它已放在顶层。"));
}

TEST_F(HistoryPageTest, ADeletedAccountComesBackWithoutItsPasswordUnlessItsNameIsTaken) {
  Client chief = SignedIn(kChief);
  ASSERT_EQ(chief.PostSameOrigin("/admin?act=del&id=3", "").status, 303);
  const std::string entry = EntryOf("admin", "delete");
  EXPECT_THAT(chief.Get("/history?act=restore&id=" + entry).body,
              HasSubstr("恢复后要为它设置新密码才能登录"));

  // A name that passes for it, taken since, blocks the restore.
  db_->Exec("insert into ywusers (user_id, user_name, user_power) values (4, 'VICTIM', 7)");
  db_->Exec("insert into qm_account_names (user_id, name_key) values (4, 'victim')");
  const Reply refused = chief.PostSameOrigin("/history?act=restore&id=" + entry, "");
  EXPECT_EQ(refused.status, 200);
  EXPECT_THAT(refused.body, HasSubstr("与管理员「VICTIM」的用户名太像，不能恢复。"));
  EXPECT_EQ(Count("ywusers where user_id = 3"), "0");

  db_->Exec("delete from qm_account_names where user_id = 4");
  db_->Exec("delete from ywusers where user_id = 4");
  const Reply restored = chief.PostSameOrigin("/history?act=restore&id=" + entry, "");
  EXPECT_EQ(restored.status, 303);
  EXPECT_EQ(Scalar("select user_name || ':' || true_name || ':' || user_order || ':' || email || "
                   "':' || coalesce(user_password, 'none') from ywusers where user_id = 3"),
            "victim:小李:4:li@example.org:none");
  EXPECT_EQ(Scalar("select name_key from qm_account_names where user_id = 3"), "victim");
  EXPECT_THAT(chief.Get("/history").body, HasSubstr("它没有密码"));
  // Without a password it can't sign in.
  EXPECT_EQ(SignIn("victim", "x"), "");
}

TEST_F(HistoryPageTest, FiltersAndPagesFromTheLastEntryShown) {
  // 120 sign-outs by chief, then one change to each kind of object.
  data::Connection& conn = db_->conn();
  for (int i = 0; i < 120; ++i) {
    history::WriteEntry(conn, {1, "chief", "192.0.2.1"},
                        {.page = "logout", .action = "signout", .object_kind = "account",
                         .object_id = 1, .object_name = "chief"});
  }
  Client chief = SignedIn(kChief);
  ASSERT_EQ(chief.PostSameOrigin("/class?act=save&id=3", "T1=图片&T2=10&branch=0&parent_id=2")
                .status,
            303);

  const auto entries = [](const std::string& body) {
    size_t count = 0;
    for (size_t at = body.find("<li><p>"); at != std::string::npos; at = body.find("<li><p>", at + 1)) {
      ++count;
    }
    return count;
  };
  const Reply first = chief.Get("/history");
  EXPECT_EQ(entries(first.body), 50u);
  EXPECT_THAT(first.body, HasSubstr("修改栏目「图片」"));  // newest first
  size_t seen = 50;
  std::string body = first.body;
  for (int page = 0; page < 5; ++page) {
    const size_t link = body.find("\" rel=\"next\">");
    if (link == std::string::npos) break;
    const size_t start = body.rfind("href=\"", link) + 6;
    std::string next = body.substr(start, link - start);
    for (size_t amp; (amp = next.find("&amp;")) != std::string::npos;) next.replace(amp, 5, "&");
    body = chief.Get(next).body;
    seen += entries(body);
  }
  // Every entry once: the sign-in, 120 sign-outs, the save.
  EXPECT_EQ(seen, 122u);
  EXPECT_THAT(body, HasSubstr("最新的记录"));

  EXPECT_EQ(entries(chief.Get("/history?object=3&kind=category").body), 1u);
  EXPECT_EQ(entries(chief.Get("/history?account=nobody").body), 0u);
  EXPECT_EQ(entries(chief.Get("/history?from=2000-01-01&to=2000-12-31").body), 0u);
  EXPECT_EQ(chief.Get("/history?object=abc").status, 400);
  EXPECT_EQ(chief.Get("/history?from=2026-13-01").status, 400);
  EXPECT_EQ(chief.Get("/history?kind=<b>").status, 400);
}

TEST_F(HistoryPageTest, OnlySystemAdministratorsSeeIt) {
  Client clerk = SignedIn(kOrdinary);
  EXPECT_EQ(clerk.Get("/history").status, 403);
  EXPECT_THAT(clerk.Get("/class").body, Not(HasSubstr("操作记录")));
  Client chief = SignedIn(kChief);
  EXPECT_THAT(chief.Get("/class").body, HasSubstr("<a href=\"/history\""));
}

}  // namespace
}  // namespace quillmark::web::testing

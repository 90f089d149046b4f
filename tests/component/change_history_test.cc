// Every change a page makes lands with its history entry, in one
// transaction, when the host hands the page a history hook.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "data/recordset.h"
#include "history/history.h"
#include "quillmark/data_conn.h"
#include "quillmark/errors.h"
#include "quillmark/object_context.h"
#include "testing/test_support.h"

namespace quillmark {
namespace {

using testing::TestDatabase;

struct Entry {
  std::string page, action, kind, id, name;
  std::string before = {}, after = {}, note = {}, detail = {}, user_id = {}, user_name = {},
              client = {};
};

class ChangeHistoryTest : public ::testing::Test {
 protected:
  ChangeHistoryTest() {
    quillmark::testing::AddHistoryTable(db_.conn());
    db_.Exec(
        "insert into ywusers (user_id, user_name, user_password, user_power, user_branch, "
        "user_order, true_name) values (1, 'admin', 'old-hash', 9, 0, 5, '管理员')");
    db_.Exec(
        "insert into ywusers (user_id, user_name, user_password, user_power, user_branch, "
        "user_order) values (2, 'zhang', 'zhang-hash', 7, 0, 1)");
    for (const auto& [id, name, order] :
         {std::tuple{1, "新闻中心", 9}, std::tuple{2, "单位新闻", 8}, std::tuple{3, "图片新闻", 7}}) {
      db_.Exec(
          "insert into jwclass (class_id, class_name, class_order, isshow, canadd, branch_id, "
          "parent_id) values (?, ?, ?, ?, ?, 0, ?)",
          {Value(id), Value(name), Value(order), Value(true), Value(false), Value(id - 1)});
    }
    for (int article = 0; article < 2; ++article) {
      db_.Exec("insert into article (class_id, title) values (3, 'a')");
    }
  }

  // The page method, run the way the host runs it, with or without a hook.
  std::string Run(std::string_view method, FormPairs query, FormPairs form = {},
                  bool with_history = true) {
    auto response = std::make_shared<BufferResponse>();
    std::shared_ptr<PageObject> hook;
    if (with_history) {
      hook = std::make_shared<history::HistoryRecorder>(history::Actor{1, "", "192.0.2.7"});
    }
    ScopedObjectContext scope(std::make_shared<StaticObjectContext>(
        std::make_shared<StaticRequest>(std::move(query), std::move(form)),
        std::make_shared<StaticSession>(FormPairs{{"userid", "1"}, {"userpower", "9"}}),
        response, nullptr, hook));
    DataConn conn;
    conn.ConnString(db_.url());
    if (method == "ClassSet") return conn.ClassSet();
    if (method == "adminset") return conn.adminset().ToText();
    return conn.Userset().ToText();
  }

  std::vector<Entry> Entries() {
    std::vector<Entry> out;
    data::Recordset rs = db_.conn().Query(
        "select page, action, object_kind, object_id, object_name, before_fields, "
        "after_fields, note, detail, user_id, user_name, client from qm_history "
        "order by entry_id");
    for (; !rs.Eof(); rs.MoveNext()) {
      auto text = [&](int i) { return rs.Field(i).IsNull() ? "NULL" : rs.Field(i).ToText(); };
      out.push_back({text(0), text(1), text(2), text(3), text(4), text(5), text(6), text(7),
                     text(8), text(9), text(10), text(11)});
    }
    return out;
  }

  std::string Everything() {
    return db_.Joined("select coalesce(before_fields, '') || coalesce(after_fields, '') || "
                      "note || coalesce(detail, '') from qm_history");
  }

  TestDatabase db_;
};

constexpr auto kContains = [](const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
};

FormPairs CategoryForm(std::string name, std::string order, std::string parent) {
  return {{"T1", std::move(name)}, {"T2", std::move(order)}, {"C1", "ON"},
          {"branch", "0"},         {"parent_id", std::move(parent)}};
}

TEST_F(ChangeHistoryTest, EachChangeOfThePagesLeavesOneEntryWithItsFields) {
  struct Case {
    std::string method;
    FormPairs query;
    FormPairs form;
    Entry want;  // the fields checked: page .. name, and detail when given
    std::vector<std::string> before;    // parts of before_fields ("NULL": none)
    std::vector<std::string> after;
  };
  const Case cases[] = {
      {"ClassSet", {{"act", "save"}, {"id", "0"}}, CategoryForm("通知公告", "4", "1"),
       {"class", "create", "category", "4", "通知公告"}, {"NULL"},
       {"\"class_name\":\"通知公告\"", "\"class_order\":4", "\"parent_id\":1"}},
      {"ClassSet", {{"act", "save"}, {"id", "3"}}, CategoryForm("图片", "7", "2"),
       {"class", "edit", "category", "3", "图片"}, {"\"class_name\":\"图片新闻\""},
       {"\"class_name\":\"图片\"", "\"parent_id\":2"}},
      {"ClassSet", {{"act", "save"}, {"id", "3"}}, CategoryForm("图片新闻", "7", "1"),
       {"class", "move", "category", "3", "图片新闻", "", "", "",
        "{\"from_parent\":\"单位新闻\",\"to_parent\":\"新闻中心\"}"},
       {"\"parent_id\":2"}, {"\"parent_id\":1"}},
      {"adminset", {{"act", "save"}, {"id", "2"}},
       {{"T2", "zhang"}, {"T4", "3"}, {"T5", "张伟"}, {"branch", "0"}, {"power", "9"}},
       {"admin", "save", "account", "2", "zhang"}, {"\"user_order\":1", "\"user_power\":7"},
       {"\"user_order\":3", "\"true_name\":\"张伟\"", "\"user_power\":9"}},
      {"adminset", {{"act", "del"}, {"id", "2"}}, {},
       {"admin", "delete", "account", "2", "zhang"}, {"\"user_name\":\"zhang\""}, {"NULL"}},
      {"Userset", {{"act", "save"}}, {{"T2", "admin"}, {"T4", "6"}, {"branch", "0"}},
       {"profile", "save", "account", "1", "admin"}, {"\"user_order\":5"}, {"\"user_order\":6"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want.page + " " + c.want.action);
    db_.Exec("delete from qm_history");
    Run(c.method, c.query, c.form);
    const std::vector<Entry> entries = Entries();
    ASSERT_EQ(entries.size(), 1u);
    const Entry& e = entries[0];
    EXPECT_EQ(e.page, c.want.page);
    EXPECT_EQ(e.action, c.want.action);
    EXPECT_EQ(e.kind, c.want.kind);
    EXPECT_EQ(e.id, c.want.id);
    EXPECT_EQ(e.name, c.want.name);
    if (!c.want.detail.empty()) {
      EXPECT_EQ(e.detail, c.want.detail);
    }
    EXPECT_EQ(e.user_id, "1");
    EXPECT_EQ(e.user_name, "admin");
    EXPECT_EQ(e.client, "192.0.2.7");
    for (const std::string& part : c.before) {
      EXPECT_TRUE(part == "NULL" ? e.before == "NULL" : kContains(e.before, part)) << e.before;
    }
    for (const std::string& part : c.after) {
      EXPECT_TRUE(part == "NULL" ? e.after == "NULL" : kContains(e.after, part)) << e.after;
    }
    // Derived columns and passwords are never history.
    for (const char* hidden : {"class_path", "class_child", "user_password", "hash"}) {
      EXPECT_FALSE(kContains(e.before + e.after, hidden)) << hidden;
    }
  }
}

TEST_F(ChangeHistoryTest, ACategoryDeleteKeepsTheRowAndTheArticlesItMoved) {
  Run("ClassSet", {{"act", "del"}, {"id", "3"}});
  const std::vector<Entry> entries = Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].action, "delete");
  EXPECT_EQ(entries[0].name, "图片新闻");
  EXPECT_TRUE(kContains(entries[0].before, "\"parent_id\":2")) << entries[0].before;
  EXPECT_EQ(entries[0].after, "NULL");
  EXPECT_EQ(entries[0].detail, "{\"moved_articles\":[1,2]}");
  // Deleting what no row holds changes nothing, and says nothing.
  Run("ClassSet", {{"act", "del"}, {"id", "3"}});
  EXPECT_EQ(Entries().size(), 1u);
}

TEST_F(ChangeHistoryTest, APasswordIsRecordedAsChangedAndNeverStored) {
  Run("adminset", {{"act", "save"}, {"id", "2"}},
      {{"T2", "zhang"}, {"T3", "new secret 1"}, {"T4", "1"}, {"branch", "0"}, {"power", "7"}});
  const std::vector<Entry> entries = Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].note, "密码已修改");
  const std::string stored = db_.Scalar("select user_password from ywusers where user_id=2");
  EXPECT_FALSE(kContains(Everything(), "new secret 1"));
  EXPECT_FALSE(kContains(Everything(), stored));
  EXPECT_FALSE(kContains(Everything(), "zhang-hash"));
}

TEST_F(ChangeHistoryTest, EachAccountOfABatchHasItsOwnEntry) {
  Run("adminset", {{"act", "savenew"}},
      {{"S1", "li|zhang|wang"}, {"T1", "batch pass"}, {"branch", "0"}, {"power", "7"}});
  const std::vector<Entry> entries = Entries();
  ASSERT_EQ(entries.size(), 2u);  // "zhang" exists already
  EXPECT_EQ(entries[0].name, "li");
  EXPECT_EQ(entries[1].name, "wang");
  for (const Entry& e : entries) {
    EXPECT_EQ(e.action, "create");
    EXPECT_EQ(e.before, "NULL");
    EXPECT_EQ(e.id, db_.Scalar("select user_id from ywusers where user_name='" + e.name + "'"));
  }
  EXPECT_FALSE(kContains(Everything(), "batch pass"));
}

TEST_F(ChangeHistoryTest, AChangeThatFailsOrIsRefusedLeavesNoEntry) {
  // A parent that names no category is refused; an order that is no number
  // fails in the database.
  Run("ClassSet", {{"act", "save"}, {"id", "3"}}, CategoryForm("x", "1", "99"));
  EXPECT_THROW(Run("ClassSet", {{"act", "save"}, {"id", "0"}}, CategoryForm("y", "abc", "0")),
               DatabaseError);
  Run("adminset", {{"act", "del"}, {"id", "1"}});  // one's own account
  EXPECT_TRUE(Entries().empty());
  EXPECT_EQ(db_.Scalar("select count(*) from jwclass"), "3");
}

TEST_F(ChangeHistoryTest, AnEntryThatCannotBeWrittenUndoesItsChange) {
  db_.Exec("drop table qm_history");
  EXPECT_THROW(Run("ClassSet", {{"act", "save"}, {"id", "0"}}, CategoryForm("新", "1", "0")),
               DatabaseError);
  EXPECT_THROW(Run("ClassSet", {{"act", "del"}, {"id", "3"}}), DatabaseError);
  EXPECT_THROW(Run("adminset", {{"act", "save"}, {"id", "2"}},
                   {{"T2", "zhao"}, {"T4", "4"}, {"branch", "0"}, {"power", "7"}}),
               DatabaseError);
  EXPECT_THROW(Run("adminset", {{"act", "savenew"}},
                   {{"S1", "li"}, {"T1", "p"}, {"branch", "0"}, {"power", "7"}}),
               DatabaseError);
  EXPECT_THROW(Run("adminset", {{"act", "del"}, {"id", "2"}}), DatabaseError);
  EXPECT_EQ(db_.Scalar("select count(*) from jwclass"), "3");
  EXPECT_EQ(db_.Scalar("select class_id from article where article_id=1"), "3");
  EXPECT_EQ(db_.Joined("select user_name || ':' || user_order from ywusers order by user_id"),
            "admin:5,zhang:1");
}

TEST_F(ChangeHistoryTest, WithoutAHookThePagesWriteNothingAndGiveTheSameMarkup) {
  const FormPairs query{{"act", "save"}, {"id", "3"}};
  const std::string with = Run("ClassSet", query, CategoryForm("图片新闻", "7", "2"));
  db_.Exec("delete from qm_history");
  const std::string without =
      Run("ClassSet", query, CategoryForm("图片新闻", "7", "2"), /*with_history=*/false);
  EXPECT_EQ(with, without);
  EXPECT_TRUE(Entries().empty());
}

}  // namespace
}  // namespace quillmark

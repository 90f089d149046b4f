// The departments' changes: each lands with exactly one history entry in
// its own transaction, and a refusal changes nothing and writes nothing.
#include "branch/branch_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "data/migrations/migration.h"
#include "data/schema.h"
#include "history/history.h"
#include "testing/test_support.h"

namespace quillmark::branch {
namespace {

using testing::TestDatabase;

// These three values come back as the last three fields of LastEntry, which ties an entry to the
// person who made the change.
const history::Actor kActor{7, "chief", "192.0.2.7"};

class BranchStoreTest : public ::testing::Test {
 protected:
  BranchStoreTest() { quillmark::testing::AddHistoryTable(db_.conn()); }

  // Writes the row by plain SQL, past the store, so it leaves no history entry and can hold ids or
  // a null order that Add would not produce.
  void AddRow(int id, const char* name, Value order) {
    db_.Exec("insert into branch (branch_id, branch_name, branch_order) values (?, ?, ?)",
             {Value(id), Value(name), std::move(order)});
  }
  // Makes a department count as used. Any table name but jwclass means ywusers, where the names
  // are kept distinct by branch and index: branch 4 with count 3 gives u4_0, u4_1 and u4_2.
  void UseIn(const char* table, int branch, int count) {
    for (int i = 0; i < count; ++i) {
      if (std::string(table) == "jwclass") {
        db_.Exec(
            "insert into jwclass (class_name, class_order, isshow, branch_id) values ('c', 0, ?, "
            "?)",
            {Value(true), Value(branch)});
      } else {
        db_.Exec("insert into ywusers (user_name, user_branch) values (?, ?)",
                 {Value("u" + std::to_string(branch) + "_" + std::to_string(i)), Value(branch)});
      }
    }
  }
  std::string Entries() { return db_.Scalar("select count(*) from qm_history"); }
  // The last entry's fields, "|"-joined; "NULL" for a missing before or after.
  std::string LastEntry() {
    // In SQL, joining text with a null gives null, so without coalesce an add or a remove, which
    // lacks one side, would blank the whole line.
    return db_.Scalar(
        "select page || '|' || action || '|' || object_kind || '|' || object_id || '|' || "
        "object_name || '|' || coalesce(before_fields, 'NULL') || '|' || "
        "coalesce(after_fields, 'NULL') || '|' || user_id || '|' || user_name || '|' || client "
        "from qm_history order by entry_id desc limit 1");
  }
  // Gives the table as id:name:order, comma-separated by id. A null order shows as -99999, which
  // lies outside the accepted range and so cannot be mistaken for a real one.
  std::string Rows() {
    return db_.Joined(
        "select branch_id || ':' || coalesce(branch_name, '') || ':' || "
        "coalesce(branch_order, -99999) from branch order by branch_id");
  }

  TestDatabase db_;
};

// Higher orders come first, equal orders go by id, and a null order goes last: 5, null, 10 and 5
// on ids 1 to 4 list as 3, 1, 4, 2.
TEST_F(BranchStoreTest, ListsByOrderWithTheCategoriesAndAccountsUsingEach) {
  AddRow(1, "办公室", Value(5));
  AddRow(2, "无序", Value::Null());
  AddRow(3, "财务处", Value(10));
  AddRow(4, "后勤处", Value(5));
  UseIn("jwclass", 1, 2);
  UseIn("ywusers", 1, 1);
  UseIn("ywusers", 4, 3);
  UseIn("jwclass", 0, 4);  // the organisation's own count for nobody
  std::vector<std::string> got;
  for (const Department& d : List(db_.conn())) {
    got.push_back(std::to_string(d.id) + ":" + d.name + ":" +
                  (d.order ? std::to_string(*d.order) : "-") + ":" + std::to_string(d.categories) +
                  ":" + std::to_string(d.accounts));
  }
  EXPECT_THAT(got, ::testing::ElementsAre("3:财务处:10:0:0", "1:办公室:5:2:1", "4:后勤处:5:0:3",
                                          "2:无序:-:0:0"));
  EXPECT_EQ(Find(db_.conn(), 4)->accounts, 3);
  // An unknown id gives an empty result, not an error.
  EXPECT_FALSE(Find(db_.conn(), 9));
}

TEST_F(BranchStoreTest, EachChangeWritesOneEntryWithTheRowBeforeAndAfter) {
  // The spaces around the name are dropped before it is stored, and an empty table gives id 1.
  const int64_t id = Add(db_.conn(), kActor, "  研发部 ", 3);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(Rows(), "1:研发部:3");
  struct Step {
    std::function<void()> change;
    std::string entry;  // page|action|kind|id|name|before|after|user|name|client
  };
  const std::string added = R"({"branch_id":1,"branch_name":"研发部","branch_order":3})";
  const std::string renamed = R"({"branch_id":1,"branch_name":"技术部","branch_order":3})";
  const std::string ordered = R"({"branch_id":1,"branch_name":"技术部","branch_order":-2})";
  // The steps build on each other: the row after one change is the row before the next. The first
  // step does nothing, because the add has already run above and only its entry is left to check.
  const Step steps[] = {
      {[] {}, "branches|add|department|1|研发部|NULL|" + added + "|7|chief|192.0.2.7"},
      {[&] { Rename(db_.conn(), kActor, 1, "技术部"); },
       "branches|rename|department|1|技术部|" + added + "|" + renamed + "|7|chief|192.0.2.7"},
      {[&] { Reorder(db_.conn(), kActor, 1, -2); },
       "branches|order|department|1|技术部|" + renamed + "|" + ordered + "|7|chief|192.0.2.7"},
      {[&] { Remove(db_.conn(), kActor, 1); },
       "branches|remove|department|1|技术部|" + ordered + "|NULL|7|chief|192.0.2.7"},
  };
  int entries = 0;
  for (const Step& step : steps) {
    step.change();
    // Counting up by exactly one per step catches a change that writes two entries as well as one
    // that writes none.
    EXPECT_EQ(Entries(), std::to_string(++entries));
    EXPECT_EQ(LastEntry(), step.entry);
  }
  EXPECT_EQ(Rows(), "");
}

TEST_F(BranchStoreTest, ADepartmentInUseIsRefusedWithItsCountsAndKept) {
  AddRow(1, "办公室", Value(5));
  UseIn("jwclass", 1, 2);
  UseIn("ywusers", 1, 3);
  // Caught by hand, not with EXPECT_THROW, because the sentence must carry the right counts: 2
  // categories and 3 accounts.
  try {
    Remove(db_.conn(), kActor, 1);
    FAIL() << "removed a department in use";
  } catch (const Refusal& e) {
    EXPECT_STREQ(e.what(), "部门「办公室」还有 2 个栏目、3 个管理员在用，不能删除。");
  }
  EXPECT_EQ(Rows(), "1:办公室:5");
  EXPECT_EQ(Entries(), "0");
  // The two kinds of use are lifted one at a time, to show that either is enough to block the
  // removal.
  db_.Exec("delete from jwclass");
  EXPECT_THROW(Remove(db_.conn(), kActor, 1), Refusal);  // the accounts alone still hold it
  db_.Exec("delete from ywusers");
  Remove(db_.conn(), kActor, 1);
  EXPECT_EQ(Rows(), "");
}

TEST_F(BranchStoreTest, RefusalsChangeNothingAndWriteNoEntry) {
  AddRow(1, "办公室", Value(5));
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string sentence;
  };
  data::Connection& conn = db_.conn();
  const std::string control = "部门名称不能含有换行、制表符等控制字符。";
  const std::string not_utf8 = "部门名称含有无法识别的字符（不是有效的 UTF-8 文字）。";
  const std::string order = "排序必须是 -32768 到 32767 之间的整数。";
  const Case cases[] = {
      {"empty", [&] { Add(conn, kActor, "", 0); }, "部门名称不能为空。"},
      {"spaces", [&] { Rename(conn, kActor, 1, "   "); }, "部门名称不能为空。"},
      {"tab", [&] { Add(conn, kActor, "a\tb", 0); }, control},
      {"newline", [&] { Rename(conn, kActor, 1, "a\nb"); }, control},
      {"DEL", [&] { Add(conn, kActor, "a\x7f", 0); }, control},
      {"U+0085", [&] { Add(conn, kActor, "a\xc2\x85", 0); }, control},
      {"NUL", [&] { Add(conn, kActor, std::string("a\0b", 3), 0); }, control},
      {"ideographic spaces", [&] { Add(conn, kActor, "\u3000\u3000", 0); }, "部门名称不能为空。"},
      {"zero width space", [&] { Add(conn, kActor, "a\u200bb", 0); }, control},
      {"101 code points",
       [&] {
         std::string name;
         for (int i = 0; i < 101; ++i) name += "部";
         Add(conn, kActor, name, 0);
       },
       "部门名称最多 100 个字。"},
      {"stray byte", [&] { Add(conn, kActor, "a\xff", 0); }, not_utf8},
      {"surrogate", [&] { Add(conn, kActor, "\xed\xa0\x80", 0); }, not_utf8},
      {"overlong", [&] { Add(conn, kActor, "\xc0\xaf", 0); }, not_utf8},
      {"cut short", [&] { Rename(conn, kActor, 1, "部\xe9\x97"); }, not_utf8},
      {"order high", [&] { Add(conn, kActor, "x", 32768); }, order},
      {"order low", [&] { Reorder(conn, kActor, 1, -32769); }, order},
      {"missing rename", [&] { Rename(conn, kActor, 2, "x"); }, "没有找到这个部门！"},
      {"missing order", [&] { Reorder(conn, kActor, 2, 1); }, "没有找到这个部门！"},
      {"missing remove", [&] { Remove(conn, kActor, 2); }, "没有找到这个部门！"},
      {"id beyond the column", [&] { Remove(conn, kActor, int64_t{1} << 40); },
       "没有找到这个部门！"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.change();
      ADD_FAILURE() << "not refused";
    } catch (const Refusal& e) {
      EXPECT_EQ(e.what(), c.sentence);
    }
  }
  EXPECT_EQ(Rows(), "1:办公室:5");
  EXPECT_EQ(Entries(), "0");
  // The edges of the order's range are taken.
  Reorder(conn, kActor, 1, -32768);
  EXPECT_EQ(Add(conn, kActor, "x", 32767), 2);
  EXPECT_EQ(Rows(), "1:办公室:-32768,2:x:32767");
}

TEST_F(BranchStoreTest, NewIdsFollowTheHighestEverGivenOrStored) {
  struct Case {
    std::vector<int> taken;
    int64_t mark;  // the highest id given before
    int64_t want;  // 0: refused
  };
  const Case cases[] = {
      {{}, 0, 1},      {{1, 2, 5}, 0, 6},     {{-3}, 0, 1},    {{0, 1, 40000}, 0, 2},
      {{}, 7, 8},      {{1, 2}, 9, 10},       {{1, 9}, 4, 10}, {{}, 32766, 32767},
      {{32767}, 0, 0}, {{1, 2, 4}, 32767, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.taken) + " mark " + std::to_string(c.mark));
    db_.Exec("delete from branch");
    db_.Exec("update qm_counters set value = ? where name = 'branch_id'", {Value(c.mark)});
    for (int id : c.taken) AddRow(id, "x", Value(0));
    if (c.want != 0) {
      EXPECT_EQ(Add(db_.conn(), kActor, "新部门", 0), c.want);
      EXPECT_EQ(db_.Scalar("select value from qm_counters where name = 'branch_id'"),
                std::to_string(c.want));
      continue;
    }
    const std::string entries = Entries();
    try {
      Add(db_.conn(), kActor, "新部门", 0);
      ADD_FAILURE() << "added past the last id";
    } catch (const Refusal& e) {
      EXPECT_STREQ(e.what(), "部门编号已用完（1 到 32767），不能再添加。");
    }
    EXPECT_EQ(db_.Scalar("select count(*) from branch"), std::to_string(c.taken.size()));
    EXPECT_EQ(Entries(), entries);
  }
  db_.Exec("delete from branch");
  db_.Exec("update qm_counters set value = 0");
  db_.Exec(
      "insert into branch (branch_id, branch_name, branch_order) with recursive n(i) as "
      "(select 1 union all select i + 1 from n where i < 32767) select i, 'x', 0 from n");
  db_.Exec("delete from qm_history");
  try {
    Add(db_.conn(), kActor, "新部门", 0);
    FAIL() << "added past the last id";
  } catch (const Refusal& e) {
    EXPECT_STREQ(e.what(), "部门编号已用完（1 到 32767），不能再添加。");
  }
  EXPECT_EQ(db_.Scalar("select count(*) from branch"), "32767");
  EXPECT_EQ(Entries(), "0");
}

TEST_F(BranchStoreTest, ARemovedDepartmentsIdIsNeverGivenAgain) {
  data::Connection& conn = db_.conn();
  EXPECT_EQ(Add(conn, kActor, "a", 0), 1);
  EXPECT_EQ(Add(conn, kActor, "b", 0), 2);
  Remove(conn, kActor, 2);
  EXPECT_EQ(Add(conn, kActor, "c", 0), 3);
  // One put in place with its id, as an import does, counts once removed.
  AddRow(20, "imported", Value(0));
  Remove(conn, kActor, 20);
  Remove(conn, kActor, 3);
  EXPECT_EQ(Add(conn, kActor, "d", 0), 21);
  // A mark lost from the table starts again from the rows, and is kept again.
  db_.Exec("delete from qm_counters");
  EXPECT_EQ(Add(conn, kActor, "e", 0), 22);
  Remove(conn, kActor, 22);
  EXPECT_EQ(Add(conn, kActor, "f", 0), 23);
  EXPECT_EQ(Rows(), "1:a:0,21:d:0,23:f:0");
}

// A site whose departments were removed before the mark existed: the
// history still names their ids, and the migration starts the mark there.
TEST(BranchMarkMigrationTest, StartsFromTheRowsAndTheIdsTheHistoryNames) {
  struct Case {
    std::vector<int> rows;
    std::vector<int64_t> history;  // department ids the entries name
    int64_t want;
  };
  const Case cases[] = {
      {{1, 2}, {1, 2, 5}, 6}, {{1, 7}, {3}, 8}, {{}, {}, 1},
      {{}, {4, 40000}, 5},  // an id beyond the range was never given by an add
      {{2, 50000}, {}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.rows) + " " + ::testing::PrintToString(c.history));
    TestDatabase db;
    data::Connection& conn = db.conn();
    {
      data::Transaction transaction(conn);
      const data::Engine engine = data::EngineOf(conn.driver());
      for (const data::Migration& step : data::HostMigrations()) {
        if (step.name == "department id mark") break;
        for (std::string_view statement : step.Statements(engine)) conn.Execute(statement);
        conn.Execute("insert into qm_schema_versions (version, name) values (?, ?)",
                     {Value(int64_t{step.version}), Value(step.name)});
      }
      transaction.Commit();
    }
    for (int id : c.rows) {
      db.Exec("insert into branch (branch_id, branch_name, branch_order) values (?, 'x', 0)",
              {Value(id)});
    }
    for (int64_t id : c.history) {
      history::WriteEntry(conn, kActor,
                          {.page = "branches",
                           .action = "remove",
                           .object_kind = std::string(history::kDepartment),
                           .object_id = id,
                           .object_name = "old"});
    }
    ASSERT_TRUE(data::UpdateSchema(conn));
    EXPECT_EQ(Add(conn, kActor, "新部门", 0), c.want);
  }
}

// Id 1 is written by hand and Add gives 2, so the number the database picks unaided must be 3. A
// PostgreSQL sequence, for one, does not move when an insert names its own id.
TEST_F(BranchStoreTest, AnInsertNamingNoIdAfterAnAddGetsAFreshOne) {
  AddRow(1, "a", Value(0));
  EXPECT_EQ(Add(db_.conn(), kActor, "b", 0), 2);
  db_.Exec("insert into branch (branch_name, branch_order) values ('c', 0)");
  EXPECT_EQ(db_.Scalar("select branch_id from branch where branch_name = 'c'"), "3");
}

TEST_F(BranchStoreTest, AnEntryThatCannotBeWrittenUndoesTheChange) {
  AddRow(1, "办公室", Value(5));
  db_.Exec("drop table qm_history");
  data::Connection& conn = db_.conn();
  // Each change would be valid on row 1, so the dropped history table is the one thing that can
  // stop it.
  const std::function<void()> changes[] = {
      [&] { Add(conn, kActor, "新部门", 0); },
      [&] { Rename(conn, kActor, 1, "改名"); },
      [&] { Reorder(conn, kActor, 1, 9); },
      [&] { Remove(conn, kActor, 1); },
  };
  for (const auto& change : changes) {
    // Refusal is caught first, so that it counts as a failure here and cannot pass for the
    // expected Error.
    try {
      change();
      ADD_FAILURE() << "done without its entry";
    } catch (const Refusal&) {
      ADD_FAILURE() << "taken for a refusal";
    } catch (const Error&) {
    }
  }
  EXPECT_EQ(Rows(), "1:办公室:5");
}

}  // namespace
}  // namespace quillmark::branch

// Reading through recordsets: fields, moves, paging, several at once.
#include "data/recordset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/connection.h"
#include "data/paged_query.h"
#include "data/recordset_fixture.h"
#include "quillmark/errors.h"

namespace quillmark::data {
namespace {

// Lookup by name ignores case, and positions count from zero in select-list order, so class_name
// can be reached as CLASS_NAME or as field 1.
TEST_F(RecordsetTest, FieldsByNameInAnyCaseAndByPosition) {
  AddCategory(1, 0, "news");
  Recordset rs = OpenOptimistic("select class_id, class_name from jwclass where class_id = 1");
  ASSERT_FALSE(rs.Eof());
  EXPECT_EQ(rs.FieldCount(), 2);
  EXPECT_EQ(rs.Field("CLASS_NAME").text(), "news");
  EXPECT_EQ(rs.Field("Class_Id").integer(), 1);
  EXPECT_EQ(rs.Field(0).integer(), 1);
  EXPECT_EQ(rs.Field(1).text(), "news");
  // A name has to match whole: a prefix such as class_nam finds nothing. With two fields the valid
  // positions are 0 and 1, so 2 and -1 are errors, not nulls.
  EXPECT_THROW(rs.Field("class_nam"), MisuseError);
  EXPECT_THROW(rs.Field(2), MisuseError);
  EXPECT_THROW(rs.Field(-1), MisuseError);

  // The quotes keep these column names in upper case on PostgreSQL, which folds unquoted names to
  // lower case. The lookups below must find them all the same.
  db_.Exec("insert into ywusers (user_name, \"QQ\", \"MSN\") values ('a', '123', 'm')");
  Recordset users = db_.conn().Query("select * from ywusers");
  EXPECT_EQ(users.Field("qq").text(), "123");
  EXPECT_EQ(users.Field("Msn").text(), "m");
  // Writing resolves names in any case too. The result is read back by a separate query, since rs
  // itself would show the written value even if nothing had been stored.
  rs.SetField("CLASS_name", Value("renamed"));
  rs.Update();
  EXPECT_EQ(Scalar("select class_name from jwclass"), "renamed");
}

TEST_F(RecordsetTest, FieldsNeedACurrentRowAndAnOpenRecordset) {
  Recordset rs = OpenOptimistic("select * from jwclass");
  EXPECT_TRUE(rs.Eof());
  EXPECT_THROW(rs.Field("class_name"), MisuseError);
  EXPECT_THROW(rs.Field(0), MisuseError);
  EXPECT_THROW(rs.SetField("class_name", Value("x")), MisuseError);
  // Moving on from the end is an error, not a quiet no-op, so a loop has to test Eof() before each
  // MoveNext().
  EXPECT_THROW(rs.MoveNext(), MisuseError);
  EXPECT_THROW(rs.Update(), MisuseError);
  // After Close() the recordset still answers IsOpen() and Eof(), and a loop on Eof() simply ends.
  // Reading a field, adding a row or counting throws.
  rs.Close();
  EXPECT_FALSE(rs.IsOpen());
  EXPECT_TRUE(rs.Eof());
  EXPECT_THROW(rs.Field(0), MisuseError);
  EXPECT_THROW(rs.AddNew(), MisuseError);
  EXPECT_THROW(rs.RecordCount(), MisuseError);
}

// Opens a read-only keyset recordset on `query`, by its declared paging or
// by walking its select: either way it must read the same.
Recordset OpenReadOnly(Connection& conn, const PagedQuery& query, bool declared, int page_size) {
  Recordset rs;
  rs.SetPageSize(page_size);
  if (declared) {
    rs.OpenPaged(query, conn);
  } else {
    rs.Open(query.select, conn, CursorType::kKeyset, LockType::kReadOnly);
  }
  EXPECT_EQ(rs.ReadsByPage(), declared);
  return rs;
}

TEST_F(RecordsetTest, PagingFortyOneRowsByTwenty) {
  for (int i = 1; i <= 41; ++i) {
    db_.Exec("insert into branch (branch_id, branch_name) values (?, ?)",
             {Value(i), Value("b" + std::to_string(i))});
  }
  constexpr PagedQuery kQuery = {
      .select = "select * from branch order by branch_id",
      .count = "select count(*) from branch",
      .page = "select * from branch order by branch_id limit ? offset ?",
  };
  for (const bool declared : {false, true}) {
    SCOPED_TRACE(declared ? "declared" : "walked");
    Recordset rs = OpenReadOnly(db_.conn(), kQuery, declared, 20);
    EXPECT_FALSE(rs.Eof());
    EXPECT_EQ(rs.RecordCount(), 41);
    EXPECT_EQ(rs.PageCount(), 3);
    EXPECT_EQ(rs.PageSize(), 20);
    EXPECT_EQ(rs.Field("branch_id").integer(), 1);

    rs.SetAbsolutePage(3);
    ASSERT_FALSE(rs.Eof());
    EXPECT_EQ(rs.Field("branch_id").integer(), 41);
    rs.MoveNext();
    EXPECT_TRUE(rs.Eof());

    // Reading goes on past the page.
    rs.SetAbsolutePage(2);
    std::vector<int64_t> ids;
    while (!rs.Eof()) {
      ids.push_back(rs.Field("branch_id").integer());
      rs.MoveNext();
    }
    ASSERT_EQ(ids.size(), 21u);
    EXPECT_EQ(ids.front(), 21);
    EXPECT_EQ(ids.back(), 41);

    for (const int64_t outside : {0, -1, 4, 1000}) {
      SCOPED_TRACE(outside);
      rs.SetAbsolutePage(outside);
      EXPECT_TRUE(rs.Eof());
      EXPECT_THROW(rs.Field(0), MisuseError);
    }
    rs.SetAbsolutePage(1);
    EXPECT_EQ(rs.Field("branch_name").text(), "b1");
  }
}

TEST_F(RecordsetTest, MovesBeforeAnyReadLandOnTheRightRow) {
  for (int i = 1; i <= 5; ++i) {
    db_.Exec("insert into branch (branch_id) values (?)", {Value(i)});
  }
  constexpr PagedQuery kQuery = {
      .select = "select branch_id from branch order by branch_id desc",
      .count = "select count(*) from branch",
      .page = "select branch_id from branch order by branch_id desc limit ? offset ?",
  };
  for (const bool declared : {false, true}) {
    SCOPED_TRACE(declared ? "declared" : "walked");
    Recordset rs = OpenReadOnly(db_.conn(), kQuery, declared, 2);
    rs.MoveNext();
    rs.MoveNext();
    EXPECT_EQ(rs.Field(0).integer(), 3);
    rs.SetAbsolutePage(3);
    EXPECT_FALSE(rs.Eof());
    rs.MoveNext();
    EXPECT_TRUE(rs.Eof());
    EXPECT_THROW(rs.MoveNext(), MisuseError);
  }
}

TEST_F(RecordsetTest, PageCountOfNoRowsAndDefaultPageSize) {
  Recordset rs;
  EXPECT_EQ(rs.PageSize(), 10);
  // The refused size leaves the default of 10 in force, as the page count of ten rows shows
  // further down.
  EXPECT_THROW(rs.SetPageSize(0), MisuseError);
  rs.Open("select * from branch", db_.conn(), CursorType::kKeyset, LockType::kReadOnly);
  EXPECT_TRUE(rs.Eof());
  EXPECT_EQ(rs.RecordCount(), 0);
  EXPECT_EQ(rs.PageCount(), 0);
  rs.SetAbsolutePage(1);
  EXPECT_TRUE(rs.Eof());
  for (int i = 1; i <= 10; ++i) {
    db_.Exec("insert into branch (branch_id) values (?)", {Value(i)});
  }
  // Opening again runs the statement anew and so sees the ten rows added since. Ten rows fill one
  // page exactly, with no empty second page.
  rs.Open("select * from branch", db_.conn(), CursorType::kKeyset, LockType::kReadOnly);
  EXPECT_EQ(rs.PageCount(), 1);
  Recordset forward = db_.conn().Query("select * from branch");
  // A forward-only recordset reports -1 for its page count, which is distinct from the 0 of an
  // empty keyset result.
  EXPECT_EQ(forward.PageCount(), -1);
}

TEST_F(RecordsetTest, SeveralRecordsetsOpenAtOnce) {
  // A tree 1 > 2 > 3: walk every row while another recordset rewrites the
  // ancestors of the current one, as the path rebuild does.
  AddCategory(1, 0, "a");
  AddCategory(2, 1, "b");
  AddCategory(3, 2, "c");
  Recordset walk = OpenOptimistic("select * from jwclass order by class_id");
  while (!walk.Eof()) {
    const int64_t id = walk.Field("class_id").integer();
    walk.SetField("class_path", Value("p" + std::to_string(id)));
    walk.Update();
    // Climbs the parent links up to the root's parent, 0, and appends this id to each ancestor.
    // Row 2 adds ",2" to row 1; row 3 adds ",3" to row 2 and then to row 1, which ends as "1,2,3".
    int64_t parent = walk.Field("parent_id").integer();
    while (parent != 0) {
      // Opened afresh for every ancestor, so the append starts from the class_child already stored
      // by earlier rows of the walk.
      Recordset up = OpenOptimistic("select parent_id,class_child from jwclass where class_id=" +
                                    std::to_string(parent));
      ASSERT_FALSE(up.Eof());
      up.SetField("class_child",
                  Value(up.Field("class_child").text() + "," + std::to_string(id)));
      up.Update();
      parent = up.Field("parent_id").integer();
    }
    // A forward-only read of the same table in the middle of it all.
    Recordset count = db_.conn().Query("select count(*) from jwclass");
    EXPECT_EQ(count.Field(0).integer(), 3);
    walk.MoveNext();
  }
  EXPECT_EQ(db_.Joined("select class_path || ':' || class_child from jwclass order by class_id",
                       " "),
            "p1:1,2,3 p2:2,3 p3:3");
}

TEST_F(RecordsetTest, UpdatesAreCommittedWhileAnotherRecordsetIsMidRead) {
  for (int id = 1; id <= 3; ++id) AddCategory(id, 0, "c");
  // A second connection sees only committed data, whereas the first would also see its own
  // uncommitted writes and prove nothing.
  Connection other;
  other.Open(db_.url());
  Recordset reading = db_.conn().Query("select class_id from jwclass order by class_id");
  ASSERT_FALSE(reading.Eof());
  Recordset rs = OpenOptimistic("select * from jwclass where class_id = 2");
  rs.SetField("class_name", Value("stored"));
  rs.Update();
  // "Stores that row at once": another connection sees it while the first
  // recordset is still open on its rows.
  Recordset seen = other.Query("select class_name from jwclass where class_id = 2");
  EXPECT_EQ(seen.Field(0).text(), "stored");
  reading.MoveNext();
  EXPECT_EQ(reading.Field(0).integer(), 2);
}

TEST_F(RecordsetTest, FinishedReadsDoNotHoldBackLaterWrites) {
  AddCategory(1, 0, "news");
  Connection other;
  other.Open(db_.url());
  // A one-row result read and left open, as a count is, must not keep its
  // connection on an old snapshot once another connection has written.
  Recordset count = db_.conn().Query("select count(*) from jwclass");
  ASSERT_EQ(count.Field(0).integer(), 1);
  Recordset row = OpenOptimistic("select * from jwclass where class_id = 1");
  // Reading the row here fixes class_order at 0 for this recordset, before the other connection
  // sets it to 1. Only class_name is written below, so that change is no conflict.
  ASSERT_EQ(row.Field("class_order").integer(), 0);
  other.Execute("update jwclass set class_order = 1");
  row.SetField("class_name", Value("mine"));
  row.Update();
  EXPECT_EQ(db_.conn().Execute("update jwclass set isshow = false"), 1);
  Recordset seen = other.Query("select class_name || class_order || cast(isshow as integer) from jwclass");
  // The text joins "mine" from the recordset, 1 from the other connection and 0 for the false
  // isshow, so all three writes must have survived.
  EXPECT_EQ(seen.Field(0).text(), "mine10");
}

TEST_F(RecordsetTest, LongClassChildIsKeptWhole) {
  AddCategory(1, 0, "root");
  std::string child;
  for (int id = 1; child.size() < 200000; ++id) {
    if (!child.empty()) child += ',';
    child += std::to_string(id % 32768);
  }
  // The loop stops at or just past 200000 characters, and the cut makes the length exact. The last
  // number may be cut short, which is harmless because only the text as a whole is compared.
  child.resize(200000);
  Recordset rs = OpenOptimistic("select parent_id,class_child from jwclass where class_id=1");
  rs.SetField("class_child", Value(child));
  rs.Update();
  // The database measures the length itself, so a text cut while being stored is told apart from
  // one cut while being read.
  EXPECT_EQ(Scalar("select length(class_child) from jwclass"), "200000");
  Recordset back = db_.conn().Query("select class_child from jwclass");
  EXPECT_EQ(back.Field("class_child").text(), child);
}

TEST_F(RecordsetTest, MovedRecordsetKeepsItsPlace) {
  AddCategory(1, 0, "a");
  AddCategory(2, 0, "b");
  Recordset rs = OpenOptimistic("select * from jwclass order by class_id");
  // Moves off the first row, so that a recordset which restarted after the C++ move would show "a"
  // instead of "b".
  rs.MoveNext();
  Recordset moved = std::move(rs);
  EXPECT_FALSE(rs.IsOpen());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(moved.Field("class_name").text(), "b");
  moved.SetField("class_name", Value("B"));
  moved.Update();
  EXPECT_EQ(Scalar("select class_name from jwclass where class_id = 2"), "B");
}

}  // namespace
}  // namespace quillmark::data

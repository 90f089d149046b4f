// Writing through recordsets: field writes, AddNew, the optimistic Update.
#include "data/recordset.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/connection.h"
#include "data/recordset_fixture.h"
#include "quillmark/errors.h"

namespace quillmark::data {
namespace {

using ::testing::HasSubstr;

TEST_F(RecordsetTest, UpdateStoresOnlyTheFieldsWritten) {
  AddCategory(1, 0, "news", 5);
  Recordset rs = OpenOptimistic("select * from jwclass where class_id = 1");
  ASSERT_FALSE(rs.Eof());
  // Another recordset of the same connection changes a column this one
  // does not write; that change must survive.
  Recordset other = OpenOptimistic("select * from jwclass where class_id = 1");
  // rs has already read class_order as 5. If its Update wrote back every column it had read, the 9
  // stored here would be lost and the final text would end in 5.
  other.SetField("class_order", Value(9));
  other.Update();

  rs.SetField("class_name", Value("notices"));
  // A written value can be read back at once, before Update() stores it.
  EXPECT_EQ(rs.Field("class_name").text(), "notices");
  rs.Update();
  EXPECT_EQ(Scalar("select class_name || ':' || class_order from jwclass"), "notices:9");

  // The written value is now the row's original: a second write compares
  // against it, and a row whose values did not change still updates.
  rs.SetField("class_name", Value("notices"));
  EXPECT_NO_THROW(rs.Update());
}

TEST_F(RecordsetTest, UpdateWithNothingWrittenRunsNoStatement) {
  AddCategory(1, 0, "news");
  Recordset rs = OpenOptimistic("select * from jwclass where class_id = 1");
  ASSERT_EQ(rs.Field("class_id").integer(), 1);
  // With the row gone, an update statement would match nothing and end in a ConflictError. That
  // nothing is thrown shows that no such statement was run.
  db_.Exec("delete from jwclass");
  EXPECT_NO_THROW(rs.Update());
}

TEST_F(RecordsetTest, ConflictWhenTheRowIsGone) {
  AddCategory(1, 0, "news");
  Recordset rs = OpenOptimistic("select * from jwclass where class_id = 1");
  ASSERT_EQ(rs.Field("class_name").text(), "news");
  db_.Exec("delete from jwclass where class_id = 1");
  rs.SetField("class_name", Value("notices"));
  EXPECT_THROW(rs.Update(), ConflictError);
  // The failed write is dropped, not retried by the next move.
  EXPECT_EQ(rs.Field("class_name").text(), "news");
  // A move stores pending writes, so a write kept after the failure would raise the conflict a
  // second time here.
  EXPECT_NO_THROW(rs.MoveNext());
  EXPECT_TRUE(rs.Eof());
}

TEST_F(RecordsetTest, ConflictWhenAWrittenFieldChangedSinceRead) {
  AddCategory(1, 0, "news");
  Recordset rs = OpenOptimistic("select * from jwclass where class_id = 1");
  ASSERT_EQ(rs.Field("class_name").text(), "news");
  Connection other;
  other.Open(db_.url());
  other.Execute("update jwclass set class_name = 'theirs' where class_id = 1");

  rs.SetField("class_name", Value("mine"));
  // The exception is caught by hand because the test also looks at the statement it carries. The
  // expected comparison comes from the driver, since its spelling depends on the database.
  try {
    rs.Update();
    FAIL() << "no conflict";
  } catch (const ConflictError& e) {
    // The written field's original value is compared null-safely.
    EXPECT_THAT(e.statement(), HasSubstr(db_.conn().driver().NullSafeEqual("\"class_name\"", "?")));
  }
  // A conflict leaves the other connection's value in place.
  EXPECT_EQ(Scalar("select class_name from jwclass"), "theirs");
}

TEST_F(RecordsetTest, ChangeToAnUnwrittenColumnIsNoConflict) {
  AddCategory(1, 0, "news");
  Recordset rs = OpenOptimistic("select * from jwclass where class_id = 1");
  ASSERT_FALSE(rs.Eof());
  // Changes a column after rs has read the row. The update compares the original values of written
  // fields only, so class_order can move from its old value to 42 without stopping the write to
  // class_name.
  db_.Exec("update jwclass set class_order = 42 where class_id = 1");
  rs.SetField("class_name", Value("mine"));
  rs.Update();
  EXPECT_EQ(Scalar("select class_name || ':' || class_order from jwclass"), "mine:42");
}

TEST_F(RecordsetTest, RowWhoseWrittenColumnWasNullStillUpdates) {
  AddCategory(1, 0, "news");
  db_.Exec("update jwclass set canadd = null, class_path = null where class_id = 1");
  Recordset rs = OpenOptimistic("select * from jwclass where class_id = 1");
  // The originals of both written columns are null. A plain SQL "= null" is never true, so an
  // update using it would match no row and report a conflict that does not exist.
  ASSERT_TRUE(rs.Field("canadd").IsNull());
  rs.SetField("canadd", Value(true));
  rs.SetField("class_path", Value("0"));
  rs.Update();
  EXPECT_EQ(Scalar("select cast(canadd as integer) || '/' || class_path from jwclass"), "1/0");
  // And back to null: the empty value stores a null too.
  rs.SetField("canadd", Value());
  rs.Update();
  EXPECT_EQ(Scalar("select count(*) from jwclass where canadd is null"), "1");
}

TEST_F(RecordsetTest, SelectListWithoutTheKeyStillFindsItsRow) {
  // Each category is the child of the one before it, so row 3 has parent 2. Four rows are stored
  // so that an update reaching beyond row 3 would show in the final list.
  for (int id = 1; id <= 4; ++id) AddCategory(id, id - 1, "c" + std::to_string(id));
  Recordset rs = OpenOptimistic("select parent_id,class_child from jwclass where class_id=3");
  ASSERT_FALSE(rs.Eof());
  // The key fetched for the update is not one of the fields.
  EXPECT_EQ(rs.FieldCount(), 2);
  EXPECT_EQ(rs.Field(0).integer(), 2);
  EXPECT_EQ(rs.Field("class_child").text(), "3");
  // The extra key column is hidden from lookup by name as well as from the field count, so callers
  // see just what their select list asked for.
  EXPECT_THROW(rs.Field("class_id"), MisuseError);
  rs.SetField("class_child", Value("3,4"));
  rs.Update();
  EXPECT_EQ(db_.Joined("select class_id || '=' || class_child from jwclass order by class_id",
                       " "),
            "1=1 2=2 3=3,4 4=4");
}

TEST_F(RecordsetTest, SelectListWithoutTheKeyThroughATableAlias) {
  AddCategory(1, 0, "news");
  // The upper-case keywords and the alias j must still lead back to the table jwclass and its key,
  // or the row could not be updated.
  Recordset rs = OpenOptimistic("SELECT j.class_name FROM jwclass j WHERE j.class_id = 1");
  ASSERT_FALSE(rs.Eof());
  rs.SetField("class_name", Value("renamed"));
  rs.Update();
  EXPECT_EQ(Scalar("select class_name from jwclass"), "renamed");
}

// A value given to SetField and the integer that must be found in the column afterwards.
struct IntegerWriteCase {
  Value written;
  int64_t stored;
};

TEST_F(RecordsetTest, TextWrittenToAnIntegerColumnIsRoundedHalfToEven) {
  AddCategory(1, 0, "news");
  // Halves go to the even neighbour: 12.5 gives 12 and 13.5 gives 14, where rounding halves up
  // would give 13 and 14. Numbers round as text does, blanks around a number and a plus sign are
  // accepted, and true and false become 1 and 0.
  const std::vector<IntegerWriteCase> cases = {
      {Value("12.5"), 12}, {Value("13.5"), 14}, {Value(" -3 "), -3},  {Value("+7"), 7},
      {Value("0.49"), 0},  {Value(true), 1},    {Value(false), 0},    {Value(2.5), 2},
      {Value(3.5), 4},     {Value(int64_t{32767}), 32767},
  };
  // One recordset serves all the cases, so each Update() has to find the row by the value that the
  // case before it stored.
  Recordset rs = OpenOptimistic("select * from jwclass where class_id = 1");
  for (const IntegerWriteCase& c : cases) {
    SCOPED_TRACE(c.written.ToText());
    rs.SetField("class_order", c.written);
    // The conversion happens in SetField(): the field already reads as the rounded integer before
    // Update() runs.
    EXPECT_EQ(rs.Field("class_order").integer(), c.stored);
    rs.Update();
    EXPECT_EQ(Scalar("select class_order from jwclass"), std::to_string(c.stored));
  }
}

TEST_F(RecordsetTest, TextHoldingNoSixteenBitNumberIsTheDatabasesError) {
  AddCategory(1, 0, "news", 5);
  Recordset rs = OpenOptimistic("select * from jwclass where class_id = 1");
  // A signed sixteen-bit column ends at 32767 and -32768, so 32768 and -32769 are each one step
  // too far. Exponents, thousands separators and trailing letters are refused rather than read in
  // part.
  for (const std::string bad : {"abc", "", " ", "1e3", "1,000", "12abc", "32768", "-32769",
                                "99999999999"}) {
    SCOPED_TRACE(bad);
    try {
      // The error must come from SetField() itself, not from a later Update(), so the bad value
      // never becomes a pending write.
      rs.SetField("class_order", Value(bad));
      FAIL() << "stored";
    } catch (const ConversionError&) {
      FAIL() << "a conversion error, not the database's";
    } catch (const ColumnValueError& e) {
      EXPECT_THAT(e.what(), HasSubstr("class_order"));
      EXPECT_EQ(e.column(), "class_order");  // the host's answer names it
    }
  }
  // A text column takes any text as it is.
  rs.SetField("class_name", Value("abc"));
  // This update stores class_name alone. The refused values left nothing behind, and class_order
  // keeps its 5.
  rs.Update();
  EXPECT_EQ(Scalar("select class_name || ':' || class_order from jwclass"), "abc:5");
}

TEST_F(RecordsetTest, AddNewOnAnEmptyResultGetsItsKeyFromTheDatabase) {
  AddCategory(7, 0, "existing");
  // No row has class_id 0, so the statement only supplies the table and columns that the new row
  // will be added to.
  Recordset rs = OpenOptimistic("select * from jwclass where class_id = 0");
  ASSERT_TRUE(rs.Eof());
  rs.AddNew();
  EXPECT_FALSE(rs.Eof());
  // Until Update() runs, a field not yet written reads as null, even where the column has a
  // default.
  EXPECT_TRUE(rs.Field("class_name").IsNull());
  rs.SetField("class_name", Value("new"));
  rs.SetField("class_order", Value("3"));
  rs.SetField("isshow", Value(true));
  rs.SetField("branch_id", Value(0));
  rs.Update();
  // The new row stays current, read back whole: the key the database chose
  // and the default of the column left unwritten.
  EXPECT_EQ(rs.Field("class_id").integer(), 8);
  EXPECT_EQ(rs.Field("parent_id").integer(), 0);
  EXPECT_EQ(rs.Field("class_order").integer(), 3);
  // The new row counts as part of this recordset although its key, 8, does not satisfy the
  // statement's class_id = 0.
  EXPECT_EQ(rs.RecordCount(), 1);
  EXPECT_EQ(Scalar("select class_name || ':' || parent_id from jwclass where class_id = 8"),
            "new:0");

  // The new row can be written again, now through its key.
  rs.SetField("class_child", Value("8"));
  rs.Update();
  EXPECT_EQ(Scalar("select class_child from jwclass where class_id = 8"), "8");
  // The added row is the last one, so moving on from it reaches the end.
  rs.MoveNext();
  EXPECT_TRUE(rs.Eof());
}

TEST_F(RecordsetTest, SeveralNewRowsInARowEachGetTheirKey) {
  Recordset rs = OpenOptimistic("select * from ywusers where user_name = ?", {Value("x")});
  std::vector<int64_t> keys;
  for (const std::string name : {"alice", "bob", "carol"}) {
    // Each AddNew() starts from the row stored just before it. The key is read after Update(),
    // because the database chooses it during the insert.
    rs.AddNew();
    rs.SetField("user_name", Value(name));
    rs.SetField("user_power", Value("7"));
    rs.Update();
    keys.push_back(rs.Field("user_id").integer());
  }
  EXPECT_EQ(keys, (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(db_.Joined("select user_name || user_power from ywusers order by user_id"),
            "alice7,bob7,carol7");
}

TEST_F(RecordsetTest, AddNewWithNothingWrittenInsertsDefaults) {
  Recordset rs = OpenOptimistic("select branch_name from branch where branch_id = 0");
  rs.AddNew();
  // Unlike an update with nothing written, a new row with nothing written is still inserted, so
  // this statement has to name no columns and rely on their defaults.
  rs.Update();
  EXPECT_TRUE(rs.Field("branch_name").IsNull());
  EXPECT_EQ(Scalar("select count(*) from branch"), "1");
}

TEST_F(RecordsetTest, AddNewWithoutTheKeyInTheSelectList) {
  Recordset rs = OpenOptimistic("select branch_name from branch where branch_id = 0");
  rs.AddNew();
  rs.SetField("branch_name", Value("east"));
  rs.Update();
  EXPECT_EQ(rs.Field("branch_name").text(), "east");
  // This second write needs the key that the insert produced, though the select list never asked
  // for it. The stored "1west" shows that row 1 itself was changed, not a further row inserted.
  rs.SetField("branch_name", Value("west"));
  rs.Update();
  EXPECT_EQ(Scalar("select branch_id || branch_name from branch"), "1west");
}

TEST_F(RecordsetTest, FailedInsertIsTheDatabasesErrorAndLeavesNoRow) {
  Recordset rs = OpenOptimistic("select * from jwclass where class_id = 0");
  rs.AddNew();
  rs.SetField("class_name", Value("no order"));
  EXPECT_THROW(rs.Update(), DatabaseError);  // class_order is NOT NULL
  // The rejected row is dropped from the recordset too, which is then as empty as when it was
  // opened.
  EXPECT_TRUE(rs.Eof());
  EXPECT_EQ(Scalar("select count(*) from jwclass"), "0");
}

TEST_F(RecordsetTest, CloseDiscardsAnUnsavedNewRowAndMayReopen) {
  Recordset rs = OpenOptimistic("select * from branch where branch_id = 0");
  rs.AddNew();
  rs.SetField("branch_name", Value("never stored"));
  // Closing drops a pending row, whereas moving off a written row stores it. Code that wants to
  // keep its writes must call Update() before Close().
  rs.Close();
  EXPECT_EQ(Scalar("select count(*) from branch"), "0");

  db_.Exec("insert into branch (branch_id, branch_name) values (5, 'five')");
  rs.Open("select * from branch", db_.conn(), CursorType::kKeyset, LockType::kOptimistic);
  EXPECT_EQ(rs.Field("branch_name").text(), "five");
  // Opening again without Close closes the previous statement first.
  rs.Open("select * from branch where branch_id = 0", db_.conn(), CursorType::kKeyset,
          LockType::kOptimistic);
  EXPECT_TRUE(rs.Eof());
}

TEST_F(RecordsetTest, MovingOffAWrittenRowStoresIt) {
  AddCategory(1, 0, "a");
  AddCategory(2, 0, "b");
  Recordset rs = OpenOptimistic("select * from jwclass order by class_id");
  rs.SetField("class_name", Value("A"));
  // No Update() is called: MoveNext() itself stores the pending class_name before it steps to the
  // second row.
  rs.MoveNext();
  EXPECT_EQ(rs.Field("class_name").text(), "b");
  EXPECT_EQ(Scalar("select class_name from jwclass where class_id = 1"), "A");
}

TEST_F(RecordsetTest, RecordsetsThatCannotBeWrittenSaySo) {
  AddCategory(1, 0, "news");
  // The first statement joins every category with every branch, so without this row it would
  // return nothing and the check that a row is current would fail.
  db_.Exec("insert into branch (branch_id, branch_name) values (1, 'b')");
  const std::vector<std::string> statements = {
      "select class_name, branch_name from jwclass, branch",
      "select count(*) from jwclass",
      "select class_name || '' as n from jwclass",
  };
  for (const std::string& sql : statements) {
    SCOPED_TRACE(sql);
    Recordset rs = OpenOptimistic(sql);
    ASSERT_FALSE(rs.Eof());
    try {
      // Two of these results have no field called class_name at all. The message must still be the
      // one about updating, so whether the recordset can be written is settled before the name is
      // looked up.
      rs.SetField("class_name", Value("x"));
      FAIL() << "written";
    } catch (const MisuseError& e) {
      EXPECT_THAT(e.what(), HasSubstr("is not updatable"));
    }
    EXPECT_THROW(rs.AddNew(), MisuseError);
  }
  Recordset read_only;
  read_only.Open("select * from jwclass", db_.conn(), CursorType::kKeyset,
                 LockType::kReadOnly);
  EXPECT_THROW(read_only.SetField("class_name", Value("x")), MisuseError);
  // On a read-only recordset Update() throws even with nothing written, where an optimistic one
  // would do nothing.
  EXPECT_THROW(read_only.Update(), MisuseError);
}

TEST_F(RecordsetTest, ForwardOnlyOptimisticRecordsetWritesToo) {
  AddCategory(1, 0, "a");
  AddCategory(2, 0, "b");
  Recordset rs;
  rs.Open("select class_name from jwclass order by class_id", db_.conn(),
          CursorType::kForwardOnly, LockType::kOptimistic);
  while (!rs.Eof()) {
    // Each row is rewritten while the forward-only statement is still being read. The text comes
    // from the current row, so a repeated or skipped row would show as a second "!" or a missing
    // one.
    rs.SetField("class_name", Value(rs.Field("class_name").text() + "!"));
    rs.Update();
    rs.MoveNext();
  }
  EXPECT_EQ(db_.Joined("select class_name from jwclass order by class_id"), "a!,b!");
}

}  // namespace
}  // namespace quillmark::data

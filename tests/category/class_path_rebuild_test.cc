/*
 * Checks the two texts that the rebuild derives from parent_id: class_path, the ancestors from the
 * top down, and class_child, the category's own id followed by its descendants in id order. Some
 * tests compare the stored texts of small trees, broken ones included. Others use a trigger to log
 * updated rows, because a rebuild must write a row only when one of its texts differs. For those,
 * LogWrites has to run before the updates that are to be seen.
 */
#include "category/class_path_rebuild.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "category/category_fixture.h"
#include "quillmark/errors.h"

namespace quillmark::testing {
namespace {

class ClassPathRebuildTest : public CategoryTest {
 protected:
  void Rebuild() { ClassPathRebuild(db_.conn()); }
  // Logs the id of every row an update touches.
  void LogWrites() {
    db_.Exec("create table written(class_id integer)");
    if (db_.on_postgres()) {
      // PostgreSQL needs a function for the trigger to call; its null result is ignored, as the
      // trigger runs after the row is written.
      db_.Exec("create function log_writes() returns trigger language plpgsql as "
               "$$ begin insert into written values(new.class_id); return null; end $$");
      db_.Exec("create trigger log_writes after update on jwclass for each row "
               "execute function log_writes()");
    } else {
      db_.Exec("create trigger log_writes after update on jwclass begin "
               "insert into written values(new.class_id); end");
    }
  }
  // Reading also empties the log, so the result covers the updates since the last call. Tests call
  // it without using the result to drop their own updates before a rebuild. A row written twice
  // appears once.
  std::set<int> Written() {
    std::set<int> ids;
    data::Recordset rs = db_.conn().Query("select class_id from written");
    for (; !rs.Eof(); rs.MoveNext()) ids.insert(static_cast<int>(rs.Field(0).integer()));
    rs.Close();
    db_.Exec("delete from written");
    return ids;
  }
};

// A category as stored: its class_id and parent_id.
struct Link {
  int id;
  int parent;
};

// What the rebuild stores for one category.
struct Texts {
  int id;
  const char* path;
  const char* child;
};

// The expected texts are looked up by id, so their order does not matter.
struct TreeCase {
  const char* name;
  std::vector<Link> rows;  // inserted in this order
  std::vector<Texts> expected;
};

// A path that begins with a comma belongs to a walk that never reached the top. For 9 under the
// missing 7 the walk stops at 7, leaving an empty first entry: ",7". In the loop of 5 and 6, the
// walk from 5 goes to 6 and back to 5, where it stops, giving ",5,6".
const TreeCase kTreeCases[] = {
    {"chain visited top first",
     {{1, 0}, {2, 1}, {3, 2}},
     {{1, "0", "1,2,3"}, {2, "0,1", "2,3"}, {3, "0,1,2", "3"}}},
    // The rebuild visits in class_id order: here the bottom (1), then the
    // middle (2), then the top (3).
    {"chain visited bottom first",
     {{3, 0}, {2, 3}, {1, 2}},
     {{3, "0", "3,1,2"}, {2, "0,3", "2,1"}, {1, "0,3,2", "1"}}},
    {"empty table", {}, {}},
    {"top level only", {{4, 0}, {9, 0}}, {{4, "0", "4"}, {9, "0", "9"}}},
    {"orphans keep the missing parent in their path",
     {{1, 0}, {9, 7}, {10, 9}, {11, 10}},
     {{9, ",7", "9,10,11"}, {10, ",7,9", "10,11"}, {11, ",7,9,10", "11"}, {1, "0", "1"}}},
    {"stored loops end with finite texts",
     {{5, 6}, {6, 5}, {7, 5}, {8, 8}},
     {{5, ",5,6", "5,6,7"}, {6, ",6,5", "6,5,7"}, {7, ",5,6,5", "7"}, {8, ",8", "8"}}},
    {"parent above sixteen bits is a missing parent", {{1, 40000}}, {{1, ",40000", "1"}}},
    // A walk never starts at id 0 and ends at a parent below 0, which it
    // writes as it is.
    {"id zero and a parent below zero",
     {{0, 0}, {2, -3}, {4, 2}},
     {{0, "", "0"}, {2, "-3", "2,4"}, {4, "-3,2", "4"}}},
};

TEST_F(ClassPathRebuildTest, StoredTextsOfEachTree) {
  for (const TreeCase& c : kTreeCases) {
    SCOPED_TRACE(c.name);
    // The cases share one database, and leftover rows would become part of the next tree.
    db_.Exec("delete from jwclass");
    for (const Link& link : c.rows) Add(link.id, "c", 0, link.parent);
    Rebuild();
    for (const Texts& t : c.expected) {
      EXPECT_EQ(Path(t.id), t.path) << t.id;
      EXPECT_EQ(Child(t.id), t.child) << t.id;
    }
  }
}

TEST_F(ClassPathRebuildTest, WritesOnlyRowsWhoseTextsChange) {
  Add(1, "a", 0, 0);
  Add(2, "b", 0, 1);
  Add(3, "c", 0, 2);
  Add(4, "d", 0, 0);
  Add(5, "e", 0, 4);
  Add(6, "f", 0, 0);
  LogWrites();
  Rebuild();
  // New rows have neither text as the rebuild would store it, so the first run writes all six and
  // the second none.
  EXPECT_EQ(Written(), (std::set<int>{1, 2, 3, 4, 5, 6}));
  Rebuild();
  EXPECT_EQ(Written(), std::set<int>{});
  // Move 3 from under 2 to under 5: 3 itself, its old and new ancestors.
  db_.Exec("update jwclass set parent_id=5 where class_id=3");
  Written();
  Rebuild();
  // Category 6 stays out of the log, since the move changes neither its ancestors nor its
  // descendants.
  EXPECT_EQ(Written(), (std::set<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(Path(3), "0,4,5");
  // Descendants are listed by id and not by level, so 3 stands before its own parent 5.
  EXPECT_EQ(Child(4), "4,3,5");
  // A stale or missing text is put right.
  db_.Exec("update jwclass set class_path=null, class_child='6,1' where class_id=6");
  Written();
  Rebuild();
  EXPECT_EQ(Written(), std::set<int>{6});
  EXPECT_EQ(Path(6), "0");
  EXPECT_EQ(Child(6), "6");
}

TEST_F(ClassPathRebuildTest, NearlyRightTextsAreRewritten) {
  Add(1, "a", 0, 0);
  Add(2, "b", 0, 1);
  Add(3, "c", 0, 1);
  Rebuild();
  LogWrites();
  // The right text is "1,2,3". These differ by a trailing comma, a missing id, two ids run
  // together, a space, the order, a wrong start or by being empty, so a comparison that only looks
  // for ids or a prefix would let some of them stay.
  for (const char* stale : {"1,2,3,", "1,2", "1,23", "1, 2,3", "1,3,2", "12,3", ""}) {
    db_.Exec("update jwclass set class_child=? where class_id=1", {Value(stale)});
    Written();
    Rebuild();
    EXPECT_EQ(Written(), std::set<int>{1}) << stale;
    EXPECT_EQ(Child(1), "1,2,3");
  }
  db_.Exec("update jwclass set class_path='0,' where class_id=2");
  Written();
  Rebuild();
  EXPECT_EQ(Written(), std::set<int>{2});
  EXPECT_EQ(Path(2), "0,1");
}

TEST_F(ClassPathRebuildTest, LongListsAndManyChangedRows) {
  Add(1, "top", 0, 0);
  // One statement adds ids 2 to 3001 under category 1, without either text, so the rebuild has
  // 3001 rows to write. The list of category 1 alone grows to 13897 characters.
  db_.Exec("with recursive n(i) as (select 2 union all select i+1 from n where i<3001) "
           "insert into jwclass(class_id,class_name,class_order,isshow,branch_id,parent_id) "
           "select i,'c',0,true,0,1 from n");
  Rebuild();
  std::string expected = "1";
  for (int id = 2; id <= 3001; ++id) {
    expected += ',';
    expected += std::to_string(id);
  }
  EXPECT_EQ(Child(1), expected);
  EXPECT_EQ(db_.Scalar("select count(*) from jwclass where class_path='0,1'"), "3000");
}

// A class_id of 40000 is above 32767 and stops the rebuild with an error, whereas the same number
// as a parent_id only counts as a missing parent.
TEST_F(ClassPathRebuildTest, IdAboveSixteenBitsFails) {
  AllowAnyClassId();
  Add(1, "top", 0, 0);
  Add(40000, "wide", 0, 1);
  EXPECT_THROW(Rebuild(), ConversionError);
}

}  // namespace
}  // namespace quillmark::testing

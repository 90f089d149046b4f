// CategoryWrite: a change kept only by its commit, which rebuilds the paths
// first; the lock free again however the write ends; and what the category
// form's save tells the write it did.
#include "category/category_write.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "category/category_fixture.h"
#include "category/class_save.h"
#include "quillmark/errors.h"

namespace quillmark::testing {
namespace {

using Kind = CategoryChange::Kind;

class CategoryWriteTest : public CategoryTest {
 protected:
  // 1 > 2 > 3 and a top-level 4, their stored paths not yet written.
  void Rows() {
    Add(1, "one", 0, 0);
    Add(2, "two", 0, 1);
    Add(3, "three", 0, 2);
    Add(4, "four", 0, 0);
  }
  std::string Texts(int id) { return Path(id) + " " + Child(id); }
};

TEST_F(CategoryWriteTest, WithoutACommitNothingIsKeptAndTheLockIsFreeAgain) {
  Rows();
  const std::string before = Dump();
  {
    CategoryWrite write(db_.conn());
    write.conn().Execute("update jwclass set parent_id=4 where class_id=3");
    write.Moved(3, 2, 4);
    write.conn().Execute("delete from jwclass where class_id=1");
    write.Deleted(1);
    EXPECT_EQ(write.changes(),
              (std::vector<CategoryChange>{
                  {.kind = Kind::kMoved, .id = 3, .from_parent = 2, .to_parent = 4},
                  {.kind = Kind::kDeleted, .id = 1}}));
    // Only PostgreSQL's lock can be looked at without waiting for it.
    if (db_.on_postgres()) {
      EXPECT_FALSE(WritersLockIsFree());
    }
  }
  EXPECT_EQ(Dump(), before);
  EXPECT_TRUE(WritersLockIsFree());
}

TEST_F(CategoryWriteTest, CommitRebuildsThePathsAndGivesTheRowsAfterTheChange) {
  Rows();
  CategoryWrite write(db_.conn());
  write.conn().Execute("update jwclass set parent_id=4 where class_id=3");
  write.Moved(3, 2, 4);
  const CategoryForest after = write.Commit();
  EXPECT_EQ(Texts(1), "0 1,2");
  EXPECT_EQ(Texts(2), "0,1 2");
  EXPECT_EQ(Texts(3), "0,4 3");
  EXPECT_EQ(Texts(4), "0 4,3");
  ASSERT_EQ(after.rows().size(), 4u);
  EXPECT_EQ(after.rows()[2].parent, 4);
  EXPECT_TRUE(WritersLockIsFree());
  EXPECT_THROW(write.Commit(), MisuseError);
  EXPECT_THROW(write.Rehearse(), MisuseError);
}

// The steps after the rebuild run inside the transaction, once the rebuild
// has written; a rehearsal then keeps nothing, a commit everything.
TEST_F(CategoryWriteTest, StepsAfterTheRebuildSeeItAndShareTheOutcome) {
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "rehearse");
    Rows();
    const std::string before = Dump();
    CategoryWrite write(db_.conn());
    write.conn().Execute("update jwclass set class_name='renamed' where class_id=4");
    write.Saved(4);
    std::string seen;
    const auto after_rebuild = [&] {
      seen = Texts(3);
      write.conn().Execute("insert into article(class_id) values(3)");
    };
    if (commit) {
      write.Commit(Rebuild::kFull, 0, after_rebuild);
    } else {
      write.Rehearse(Rebuild::kFull, 0, after_rebuild);
    }
    EXPECT_EQ(seen, "0,1,2 3");
    if (commit) {
      EXPECT_EQ(db_.Scalar("select class_name from jwclass where class_id=4"), "renamed");
      EXPECT_EQ(db_.Scalar("select count(*) from article"), "1");
    } else {
      EXPECT_EQ(Dump(), before);
    }
    EXPECT_TRUE(WritersLockIsFree());
    db_.Exec("delete from article");
    db_.Exec("delete from jwclass");
  }
}

// A rebuild that fails keeps nothing and runs none of the steps after it,
// whether the write commits or rehearses.
TEST_F(CategoryWriteTest, AFailingRebuildKeepsNothing) {
  AllowAnyClassId();
  Rows();
  Add(40000, "wide", 0, 0);
  const std::string before = Dump();
  for (const bool commit : {false, true}) {
    CategoryWrite write(db_.conn());
    write.conn().Execute("update jwclass set class_name='renamed' where class_id=1");
    bool ran = false;
    const auto after_rebuild = [&] { ran = true; };
    if (commit) {
      EXPECT_THROW(write.Commit(Rebuild::kChanged, 0, after_rebuild), ConversionError);
    } else {
      EXPECT_THROW(write.Rehearse(Rebuild::kChanged, 0, after_rebuild), ConversionError);
    }
    EXPECT_FALSE(ran);
  }
  EXPECT_EQ(Dump(), before);
  EXPECT_TRUE(WritersLockIsFree());
}

struct SaveCase {
  const char* name;
  int16_t id;
  const char* parent;  // as posted
  // What the save tells the write; id 0 stands for the new category's id.
  std::vector<CategoryChange> told;
};

const SaveCase kSaveCases[] = {
    {"a new category", 0, "2", {{.id = 0}}},
    {"a rename under the same parent", 3, "2", {{.id = 3}}},
    {"itself chosen as parent", 3, "3", {{.id = 3}}},
    {"another parent", 3, "4", {{.kind = Kind::kMoved, .id = 3, .from_parent = 2, .to_parent = 4}}},
    {"to the top", 3, "0", {{.kind = Kind::kMoved, .id = 3, .from_parent = 2, .to_parent = 0}}},
    {"a parent inside its own subtree", 1, "3", {}},
    {"a parent that is gone", 3, "9", {}},
    {"a category that is gone", 9, "0", {}},
};

TEST_F(CategoryWriteTest, TheSaveTellsTheWriteWhatItStored) {
  Rows();
  for (const SaveCase& c : kSaveCases) {
    SCOPED_TRACE(c.name);
    MapInputs inputs({{"T1", "new"}, {"T2", "0"}, {"parent_id", c.parent}});
    PageScope scope{db_.conn(), inputs, state_, {}};
    CategoryWrite write(db_.conn());
    ClassSave(scope, c.id, write);
    std::vector<CategoryChange> told = c.told;
    for (CategoryChange& change : told) {
      if (change.id == 0) {
        change.id = std::stoi(db_.Scalar("select class_id from jwclass where class_name='new'"));
      }
    }
    EXPECT_EQ(write.changes(), told);
    // Not committed: every case starts from the same rows.
  }
}

}  // namespace
}  // namespace quillmark::testing

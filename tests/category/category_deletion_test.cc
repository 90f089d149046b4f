// What the delete question says a delete will do: how many categories below
// the category leave the table with it, and how many of its own articles
// move to category 0.
#include "category/category_deletion.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "category/category_fixture.h"
#include "category/category_tree.h"

namespace quillmark::testing {
namespace {

class CategoryDeletionTest : public CategoryTest {
 protected:
  // 1 > {2 > 4, 3}; a loop 5 <-> 6 with 7 under 6; 9 under 8, whose parent
  // 99 is gone; 0, an imported row, with 10 at the top level beside it.
  void Rows() {
    const int links[][2] = {{1, 0}, {2, 1},  {3, 1}, {4, 2}, {5, 6}, {6, 5},
                            {7, 6}, {8, 99}, {9, 8}, {0, 0}, {10, 0}};
    for (const auto& [id, parent] : links) Add(id, "c" + std::to_string(id), 0, parent);
  }
};

struct CountCase {
  int id;
  int below;
  const char* why;
};

TEST_F(CategoryDeletionTest, CountsEveryCategoryBelowOnce) {
  Rows();
  const CategoryForest forest = CategoryForest::Read(db_.conn(), CategoryColumns::kChoices);
  const CountCase cases[] = {
      {1, 3, "a tree"},
      {2, 1, "a branch of it"},
      {4, 0, "a leaf"},
      {5, 2, "in a loop each counts the other and what hangs below either"},
      {6, 2, "the other side of the loop"},
      {8, 1, "a subtree cut off above still leaves with its top"},
      {0, 0, "parent_id 0 names the top level, never a row whose id is 0"},
      {99, 0, "no such row"},
  };
  for (const CountCase& c : cases) {
    EXPECT_EQ(forest.CountBelow(c.id), c.below) << c.id << ": " << c.why;
  }
}

TEST_F(CategoryDeletionTest, ReadsTheNameAndOnlyItsOwnArticles) {
  Rows();
  AddArticle(2);
  AddArticle(2);
  AddArticle(4);
  const std::optional<CategoryDeletion> deletion = ReadCategoryDeletion(db_.conn(), 2);
  ASSERT_TRUE(deletion.has_value());
  EXPECT_EQ(deletion->id, 2);
  EXPECT_EQ(deletion->name, "c2");
  EXPECT_EQ(deletion->subcategories, 1);
  EXPECT_EQ(deletion->articles, 2);
  // Articles filed under a missing category make no category of it.
  AddArticle(99);
  EXPECT_FALSE(ReadCategoryDeletion(db_.conn(), 99).has_value());
}

// Older files hold parents of other types: the count links them as the
// table does, so it names exactly the rows the table stops showing.
TEST(CategoryDeletionStoredValuesTest, ParentsLinkAsTheTableLinksThem) {
  TestDatabase db(false);
  if (db.on_postgres()) GTEST_SKIP() << "only SQLite holds values of any type in one column";
  db.Exec(
      "create table jwclass(class_id integer primary key, class_name text, class_order, "
      "isshow, canadd, branch_id, parent_id, class_path, class_child)");
  db.Exec("insert into jwclass values(1,'top',0,1,0,0,0,null,null)");
  db.Exec("insert into jwclass values(2,'real parent',0,1,0,0,1.0,null,null)");
  db.Exec("insert into jwclass values(3,'text parent',0,1,0,0,'1',null,null)");
  const CategoryForest forest = CategoryForest::Read(db.conn(), CategoryColumns::kChoices);
  ASSERT_EQ(forest.tree_order().size(), 2u);  // 1 and 2 under it; 3 nowhere
  EXPECT_EQ(forest.CountBelow(1), 1);
}

}  // namespace
}  // namespace quillmark::testing

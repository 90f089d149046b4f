#include "category/class_save.h"

#include <gtest/gtest.h>

#include "category/category_fixture.h"
#include "category/category_write.h"
#include "quillmark/errors.h"

namespace quillmark::testing {
namespace {

using Form = std::map<std::string, std::string>;

class ClassSaveTest : public CategoryTest {
 protected:
  // Saves in a write of its own, kept when the save told the write it
  // stored something; a save that tells it nothing must have stored
  // nothing.
  std::string Save(int16_t id, Form form) {
    MapInputs inputs(form);
    PageScope scope{db_.conn(), inputs, state_, {}};
    const std::string before = Dump();
    CategoryWrite write(db_.conn());
    std::string out = ClassSave(scope, id, write);
    if (write.changes().empty()) {
      EXPECT_EQ(Dump(), before);
    } else {
      write.Commit();
    }
    return out;
  }
  // name|order|isshow|canadd|branch|parent of one category.
  std::string Row(int id) {
    return db_.Scalar(
        "select class_name||'|'||class_order||'|'||cast(isshow as integer)||'|'||"
        "coalesce(cast(canadd as integer)||'','null')||'|'||"
        "branch_id||'|'||parent_id from jwclass where class_id=" +
        std::to_string(id));
  }
  void Chain() {
    Add(1, "one", 0, 0);
    Add(2, "two", 0, 1);
    Add(3, "three", 0, 2);
  }
};

TEST_F(ClassSaveTest, NewCategoryStoresThePostedForm) {
  EXPECT_EQ(Save(0, {{"T1", "新闻"}, {"T2", "3"}, {"C1", "ON"}, {"branch", "2"},
                     {"parent_id", "0"}}),
            "");
  EXPECT_EQ(db_.Scalar("select count(*) from jwclass"), "1");
  const std::string id = db_.Scalar("select class_id from jwclass");
  EXPECT_EQ(Row(std::stoi(id)), "新闻|3|1|0|2|0");
  Save(0, {{"T1", "sub"}, {"T2", "0"}, {"parent_id", id}});
  EXPECT_EQ(db_.Scalar("select parent_id from jwclass where class_name='sub'"), id);
}

TEST_F(ClassSaveTest, EditingUpdatesTheColumnsAndChoosingItselfKeepsTheParent) {
  Add(NewCategory{3, "three", 0, 0});
  Add(NewCategory{7, "old", 1, 3, true, true, 1});
  Save(7, {{"T1", "  new name  "}, {"T2", "12.5"}, {"C2", "ON"}, {"branch", "4"},
           {"parent_id", "7"}});
  EXPECT_EQ(Row(7), "  new name  |12|0|1|4|3");
  Save(7, {{"T1", "n"}, {"T2", " 13.5 "}, {"C1", "on"}, {"C2", "On"}, {"parent_id", "0"}});
  EXPECT_EQ(Row(7), "n|14|0|0|0|0");
}

TEST_F(ClassSaveTest, MissingCategoryWritesNothing) {
  Chain();
  const std::string before = Dump();
  EXPECT_EQ(Save(9, {{"T1", "x"}, {"T2", "1"}, {"parent_id", "1"}}), "");
  EXPECT_EQ(Dump(), before);
}

TEST_F(ClassSaveTest, ValuesThatDoNotConvertFailAndStoreNothing) {
  Chain();
  const std::string before = Dump();
  EXPECT_THROW(Save(0, {{"T1", "x"}, {"T2", "abc"}}), DatabaseError);
  EXPECT_THROW(Save(2, {{"T1", "x"}, {"T2", "abc"}}), DatabaseError);
  // An order the edit form could never show again is refused, not stored.
  EXPECT_THROW(Save(2, {{"T1", "x"}, {"T2", "40000"}}), DatabaseError);
  EXPECT_THROW(Save(0, {{"T1", "x"}, {"T2", "1"}, {"branch", "x"}}), ConversionError);
  EXPECT_THROW(Save(2, {{"T1", "x"}, {"T2", "1"}, {"parent_id", "40000"}}), ConversionError);
  EXPECT_THROW(Save(2, {{"T1", "x"}, {"T2", "1"}, {"parent_id", ""}}), ConversionError);
  EXPECT_EQ(Dump(), before);
}

TEST_F(ClassSaveTest, NewCategoryNeverTakesTheIdOfADeletedOne) {
  // The deleted category's child and the stale parent choices still name
  // its id: a new category taking it would adopt the child, or become its
  // own parent.
  Chain();
  db_.Exec("delete from jwclass where class_id=3");
  Save(0, {{"T1", "new"}, {"T2", "1"}, {"parent_id", "0"}});
  EXPECT_EQ(db_.Scalar("select class_id from jwclass where class_name='new'"), "4");
}

TEST_F(ClassSaveTest, ParentInsideTheOwnSubtreeIsRefused) {
  Chain();
  const std::string before = Dump();
  const std::string refusal = "<script>alert('不能把栏目移到它自己的下级栏目之下！');</script>";
  EXPECT_EQ(Save(1, {{"T1", "renamed"}, {"T2", "5"}, {"parent_id", "3"}}), refusal);
  EXPECT_EQ(Save(1, {{"T1", "renamed"}, {"T2", "5"}, {"parent_id", "2"}}), refusal);
  EXPECT_EQ(Dump(), before);
  // The conversions come first: a bad branch is an error, not a refusal.
  EXPECT_THROW(Save(1, {{"T1", "x"}, {"T2", "5"}, {"branch", "x"}, {"parent_id", "3"}}),
               ConversionError);
  // Moving up or sideways is no loop.
  EXPECT_EQ(Save(3, {{"T1", "three"}, {"T2", "0"}, {"parent_id", "1"}}), "");
  EXPECT_EQ(Save(2, {{"T1", "two"}, {"T2", "0"}, {"parent_id", "0"}}), "");
  EXPECT_EQ(Row(3), "three|0|0|0|0|1");
  EXPECT_EQ(Row(2), "two|0|0|0|0|0");
}

// A stale form (the parent deleted meanwhile) would store a row that hangs
// from nothing and is shown nowhere: refused, for a new category and an
// edited one alike, unless the parent is not written at all.
TEST_F(ClassSaveTest, AParentThatNamesNoCategoryIsRefused) {
  Chain();
  db_.Exec("delete from jwclass where class_id=3");
  const std::string before = Dump();
  const std::string refusal = "<script>alert('所选的父栏目不存在，请刷新后重试！');</script>";
  EXPECT_EQ(Save(0, {{"T1", "new"}, {"T2", "1"}, {"parent_id", "3"}}), refusal);
  EXPECT_EQ(Save(2, {{"T1", "renamed"}, {"T2", "1"}, {"parent_id", "3"}}), refusal);
  EXPECT_EQ(Save(2, {{"T1", "renamed"}, {"T2", "1"}, {"parent_id", "-5"}}), refusal);
  EXPECT_EQ(Dump(), before);
  // The category chosen as its own parent keeps its stored one, as ever,
  // and a top-level one needs no parent row.
  EXPECT_EQ(Save(2, {{"T1", "kept"}, {"T2", "1"}, {"parent_id", "2"}}), "");
  EXPECT_EQ(Save(0, {{"T1", "top"}, {"T2", "1"}, {"parent_id", "0"}}), "");
  EXPECT_EQ(Row(2), "kept|1|0|0|0|1");
  EXPECT_EQ(db_.Scalar("select parent_id from jwclass where class_name='top'"), "0");
}

TEST_F(ClassSaveTest, LoopStoredElsewhereDoesNotStopTheCheck) {
  Add(1, "one", 0, 0);
  Add(5, "loop a", 0, 6);
  Add(6, "loop b", 0, 5);
  EXPECT_EQ(Save(1, {{"T1", "one"}, {"T2", "0"}, {"parent_id", "5"}}), "");
  EXPECT_EQ(Row(1), "one|0|0|0|0|5");
  // 1 now hangs below the loop, so below 6: 6 cannot go under 1.
  EXPECT_FALSE(Save(6, {{"T1", "loop b"}, {"T2", "0"}, {"parent_id", "1"}}).empty());
}

}  // namespace
}  // namespace quillmark::testing

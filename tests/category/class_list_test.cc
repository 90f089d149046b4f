/*
 * Compares the category table's HTML with rows written out in full or built by ListRow. Each test
 * stores categories, and List then reads them into a forest and appends the table with the
 * fixture's page state. The cases cover the sibling order, highest first and then by id, the
 * indent for each level, and which categories are left out. The depth counter stays in the state
 * after the call, where two of the tests look at it.
 */
#include "category/class_list.h"

#include <gtest/gtest.h>

#include "category/category_fixture.h"
#include "category/category_tree.h"
#include "category/class_tree_load.h"
#include "quillmark/errors.h"

namespace quillmark::testing {
namespace {

class ClassListTest : public CategoryTest {
 protected:
  std::string List() {
    return Appended(AppendClassList, state_,
                    CategoryForest::Read(db_.conn(), CategoryColumns::kTree));
  }
};

// The header is spelled out here in full, since the other tests take it from ListHeader and would
// not notice a change in it.
TEST_F(ClassListTest, EmptyTableIsTheHeaderAlone) {
  EXPECT_EQ(List(),
            "<table border='1' width='100%' id='table2' style='border-collapse: collapse' "
            "bordercolor='#C0C0C0'><tr><td bgcolor='#CCCCCC'>ID</td>"
            "<td bgcolor='#CCCCCC'>栏目名称</td><td bgcolor='#CCCCCC'>排序</td>"
            "<td bgcolor='#CCCCCC'>所属部门</td><td bgcolor='#CCCCCC'>是否显示</td>"
            "<td bgcolor='#CCCCCC'>允许下级用户添加内容</td><td bgcolor='#CCCCCC'>其它操作</td>"
            "</tr></table>");
  EXPECT_EQ(state_.ListDepth, 1);  // raised on entry, no top-level row set it back
}

// D comes before A because 9 is above 5, and each subtree follows its parent directly. B's null
// canadd gives the same cross as a stored false, and the department cell stays empty even for A,
// which has department 3.
TEST_F(ClassListTest, TreeOrderWithIndentsExactly) {
  // A (5) and D (9) at the top, B under A, C under B.
  Add(NewCategory{1, "A", 5, 0, true, true, 3});
  Add(NewCategory{2, "B", 1, 1, false, std::nullopt, 0});
  Add(NewCategory{3, "C", 0, 2, true, false, 0});
  Add(NewCategory{4, "D", 9, 0, true, false, 0});
  EXPECT_EQ(List(),
            ListHeader() +
                "<tr><td>4</td><td>D</td><td>9</td><td></td><td>√</td><td>×</td>"
                "<td><a href='?act=del&id=4'>删除</a> <a href='?act=edit&id=4'>修改</a> </td></tr>"
                "<tr><td>1</td><td>A</td><td>5</td><td></td><td>√</td><td>√</td>"
                "<td><a href='?act=del&id=1'>删除</a> <a href='?act=edit&id=1'>修改</a> </td></tr>"
                "<tr><td>2</td><td><font color='#999999'>┠</font>B</td><td>1</td><td></td>"
                "<td>×</td><td>×</td>"
                "<td><a href='?act=del&id=2'>删除</a> <a href='?act=edit&id=2'>修改</a> </td></tr>"
                "<tr><td>3</td><td><font color='#999999'>┃┠</font>C</td><td>0</td><td></td>"
                "<td>√</td><td>×</td>"
                "<td><a href='?act=del&id=3'>删除</a> <a href='?act=edit&id=3'>修改</a> </td></tr>"
                "</table>");
  // A top-level row sets the depth back, so a table with rows ends at 0 where the empty one ends
  // at 1.
  EXPECT_EQ(state_.ListDepth, 0);
}

TEST_F(ClassListTest, DeepLevelsUseTheWholeIndentAndTheNextTopLevelStartsAgain) {
  // A chain of 23 categories under 1, then a second top-level category 100
  // (listed after the chain) with one child.
  Add(1, "top", 9, 0);
  // Each category is the child of the one before, so id 2 is at level 1, id 19 at level 18 and id
  // 24 at level 23.
  for (int id = 2; id <= 24; ++id) Add(id, std::string("n").append(std::to_string(id)), 0, id - 1);
  Add(100, "second", 1, 0);
  Add(101, "child", 0, 100);
  std::string expected = ListHeader();
  expected += ListRow(1, "top", 9, 0);
  for (int id = 2; id <= 24; ++id) expected += ListRow(id, std::string("n").append(std::to_string(id)), 0, id - 1);
  expected += ListRow(100, "second", 1, 0) + ListRow(101, "child", 0, 1) + "</table>";
  const std::string list = List();
  EXPECT_EQ(list, expected);
  // Level 18 has 18 glyphs; 19, 20 and deeper all 19.
  const std::string font = "<font color='#999999'>";
  // Written out by hand, because the expected rows come from helpers and could share a mistake
  // about where the indent stops growing.
  const std::string all19 = "┃┃┃┃┃┃┃┃┃┃┃┃┃┃┃┃┃┃┠";
  EXPECT_NE(list.find(font + Glyphs(18) + "</font>n19<"), std::string::npos);
  EXPECT_NE(list.find(font + all19 + "</font>n20<"), std::string::npos);
  EXPECT_NE(list.find(font + all19 + "</font>n24<"), std::string::npos);
}

// A category is listed only when its parents lead up to 0. Categories 3 and 8 have parents that
// exist, yet they go too: 3 hangs from the orphan 2, and 8 from the loop of 5 and 6.
TEST_F(ClassListTest, UnreachableCategoriesAndTheirSubtreesAreLeftOut) {
  Add(1, "kept", 0, 0);
  Add(2, "orphan", 0, 7);         // parent 7 does not exist
  Add(3, "under orphan", 0, 2);
  Add(4, "own parent", 0, 4);     // a loop of one
  Add(5, "loop a", 0, 6);         // a loop of two
  Add(6, "loop b", 0, 5);
  Add(8, "under loop", 0, 5);
  Add(9, "kept child", 0, 1);
  EXPECT_EQ(List(),
            ListHeader() + ListRow(1, "kept", 0, 0) + ListRow(9, "kept child", 0, 1) + "</table>");
}

// Ids 3, 4 and 5 tie on order 2 and were inserted as 5, 3, 4. The name of 3 already contains an
// entity, which is escaped once more, since stored names count as plain text.
TEST_F(ClassListTest, EqualOrdersKeepIdOrderAndNamesAreEscaped) {
  Add(5, "five", 2, 0);
  Add(3, "x\"y'z<b>&amp;", 2, 0);
  Add(4, "four", 2, 0);
  Add(9, "nine", 3, 0);
  EXPECT_EQ(List(), ListHeader() + ListRow(9, "nine", 3, 0) +
                        ListRow(3, "x&quot;y&#39;z&lt;b&gt;&amp;amp;", 2, 0) +
                        ListRow(4, "four", 2, 0) + ListRow(5, "five", 2, 0) + "</table>");
}

// Orders run from the largest signed 16-bit value, 32767, through 0 down to -3.
TEST_F(ClassListTest, NegativeOrdersSortBelowZero) {
  Add(1, "minus", -3, 0);
  Add(2, "zero", 0, 0);
  Add(3, "big", 32767, 0);
  EXPECT_EQ(List(), ListHeader() + ListRow(3, "big", 32767, 0) + ListRow(2, "zero", 0, 0) +
                        ListRow(1, "minus", -3, 0) + "</table>");
}

}  // namespace
}  // namespace quillmark::testing

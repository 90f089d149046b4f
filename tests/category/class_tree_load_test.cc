/*
 * Puts small category trees in the database, flattens them through ClassTreeLoad into a PageState
 * and compares the ids, labels and option markup that come out. A test adds its rows first and
 * then calls Load(); Ids(), Labels() and Options() only read state_, so they describe the last
 * load. Rows come out depth first, a parent before its descendants and the higher class_order
 * first among siblings.
 */
#include "category/class_tree_load.h"

#include <gtest/gtest.h>

#include <vector>

#include "category/category_fixture.h"
#include "category/category_tree.h"
#include "quillmark/errors.h"

namespace quillmark::testing {
namespace {

class ClassTreeLoadTest : public CategoryTest {
 protected:
  void Load() {
    // A fresh PageState on each call keeps a second load from adding to the lists and counters of
    // the first.
    state_ = PageState{};
    ClassTreeLoad(state_, CategoryForest::Read(db_.conn(), CategoryColumns::kTree));
  }
  std::vector<std::string> Labels() const {
    std::vector<std::string> out;
    for (const Value& v : state_.TreeLabels) out.push_back(v.ToText());
    return out;
  }
  std::vector<int64_t> Ids() const {
    std::vector<int64_t> out;
    for (const Value& v : state_.TreeIds) out.push_back(v.integer());
    return out;
  }
  // The parent choices as the form shows them, `selected` marked.
  std::string Options(int16_t selected) const {
    return Appended(AppendClassOptions, state_, selected);
  }
  // `count` top-level categories numbered from `first` in one statement.
  void AddMany(int first, int count) {
    // The seed row comes out before the bound is tested, so `count` must be at least 1. With first
    // 1 and count 32767 the recursion goes on while i < 32767 and ends on 32767.
    db_.Exec("with recursive n(i) as (select " + std::to_string(first) +
             " union all select i+1 from n where i<" + std::to_string(first + count - 1) +
             ") insert into jwclass(class_id,class_name,class_order,isshow,branch_id,parent_id)"
             " select i,'c',0,true,0,0 from n");
  }
};

TEST_F(ClassTreeLoadTest, FlattensDABCWithIndentedLabels) {
  Add(1, "A", 5, 0);
  Add(2, "B", 0, 1);
  Add(3, "C", 0, 2);
  Add(4, "D", 9, 0);
  Load();
  EXPECT_EQ(Ids(), (std::vector<int64_t>{4, 1, 2, 3}));
  EXPECT_EQ(Labels(), (std::vector<std::string>{"D", "A", "┠B", "┃┠C"}));
  EXPECT_EQ(state_.TreeCount, 4);
  EXPECT_EQ(state_.TreeDepth, 0);
  EXPECT_EQ(Options(2),
            "<option value=\"4\">D</option><option value=\"1\">A</option>"
            "<option value=\"2\" selected>┠B</option><option value=\"3\">┃┠C</option>");
  EXPECT_EQ(Options(0).find("selected"), std::string::npos);
  EXPECT_EQ(Options(99).find("selected"), std::string::npos);
}

TEST_F(ClassTreeLoadTest, EmptyTableGivesEmptyListsAndNoOptions) {
  Load();
  EXPECT_TRUE(state_.TreeIds.empty());
  EXPECT_TRUE(state_.TreeLabels.empty());
  EXPECT_EQ(state_.TreeCount, 0);
  EXPECT_EQ(state_.TreeDepth, 1);
  EXPECT_EQ(Options(0), "");
  EXPECT_EQ(Options(5), "");
}

TEST_F(ClassTreeLoadTest, DeepLevelsSecondTopLevelAndUnreachableCategories) {
  Add(1, "top", 5, 0);
  // Each id hangs under the one before, so entry i of the list is id i + 1 at depth i. The top,
  // ids 2 to 22 and the pair 50 and 51 make the 24 entries; 60 to 63 have no path up to parent 0
  // and are left out.
  for (int id = 2; id <= 22; ++id) Add(id, std::string("n").append(std::to_string(id)), 0, id - 1);
  Add(50, "second", 1, 0);
  Add(51, "child", 0, 50);
  Add(60, "orphan", 9, 999);
  Add(61, "under orphan", 9, 60);
  Add(62, "loop", 9, 63);
  Add(63, "loop", 9, 62);
  Load();
  ASSERT_EQ(state_.TreeCount, 24);
  const auto labels = Labels();
  EXPECT_EQ(labels[18], Glyphs(18) + "n19");
  EXPECT_EQ(labels[19], "┃┃┃┃┃┃┃┃┃┃┃┃┃┃┃┃┃┃┠n20");
  // Entries 19 and 21 carry the same prefix though they are two levels apart: the indent has
  // stopped growing.
  EXPECT_EQ(labels[21], "┃┃┃┃┃┃┃┃┃┃┃┃┃┃┃┃┃┃┠n22");
  EXPECT_EQ(labels[22], "second");
  EXPECT_EQ(labels[23], "┠child");
}

TEST_F(ClassTreeLoadTest, LabelsHoldTheNameAsStoredAndOptionsEscapeIt) {
  Add(1, "<top> & \"q\"", 0, 0);
  Add(2, "it's", 0, 1);
  Load();
  EXPECT_EQ(Labels(), (std::vector<std::string>{"<top> & \"q\"", "┠it's"}));
  EXPECT_EQ(Options(1),
            "<option value=\"1\" selected>&lt;top&gt; &amp; &quot;q&quot;</option>"
            "<option value=\"2\">┠it&#39;s</option>");
}

TEST_F(ClassTreeLoadTest, IdAboveSixteenBitsIsStoredButFailsTheOptions) {
  AllowAnyClassId();
  Add(1, "fine", 0, 0);
  // 40000 is above 32767, the top of a 16-bit id. The load keeps it, and the conversion fails only
  // when the markup is built.
  Add(40000, "too big", 0, 1);
  Load();
  EXPECT_EQ(state_.TreeCount, 2);
  EXPECT_THROW(Options(0), ConversionError);
}

TEST_F(ClassTreeLoadTest, ThirtyTwoThousandSevenHundredSixtySeventhEntryIsTheLast) {
  AddMany(1, 32767);
  Load();
  EXPECT_EQ(state_.TreeCount, 32767);
  // One more (id 0 sorts first among equal orders) overflows the counter.
  Add(0, "one more", 0, 0);
  try {
    Load();
    FAIL() << "expected an overflow";
  } catch (const ConversionError&) {
    FAIL() << "the overflow is not a conversion error";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("overflow"), std::string::npos);
  }
  // Load() replaced state_ before it failed, so this 32767 was counted by the failing run itself.
  EXPECT_EQ(state_.TreeCount, 32767);
}

}  // namespace
}  // namespace quillmark::testing

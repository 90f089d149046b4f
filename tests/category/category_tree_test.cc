// The in-memory tree against the routines written the long way: one
// statement per category for the table and the parent choices, and for the
// rebuild one statement and one write per category and ancestor. Random
// forests with equal orders, orphans and stored loops must give the same
// fragments and the same stored texts.
#include "category/category_tree.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "category/category_fixture.h"
#include "category/class_list.h"
#include "category/class_path_rebuild.h"
#include "category/class_tree_load.h"
#include "data/recordset.h"
#include "markup/markup.h"

namespace quillmark::testing {
namespace {

// The table, the level-by-level way.
void ReferenceRows(data::Connection& conn, int64_t p, int& depth, std::string& out) {
  ++depth;
  data::Recordset rs = conn.Query("select * from jwclass where parent_id=" + std::to_string(p) +
                                  " order by class_order desc,class_id");
  for (; !rs.Eof(); rs.MoveNext()) {
    if (p == 0) depth = 0;
    const int64_t id = rs.Field("class_id").integer();
    out += ListRow(static_cast<int>(id), HtmlEscape(rs.Field("class_name").ToText()),
                   static_cast<int>(rs.Field("class_order").integer()), p == 0 ? 0 : depth,
                   rs.Field("isshow").Truth(), rs.Field("canadd").Truth());
    ReferenceRows(conn, id, depth, out);
    --depth;
  }
}

// The parent choices, the level-by-level way.
void ReferenceTree(data::Connection& conn, int64_t p, int& depth, std::vector<int64_t>& ids,
                   std::vector<std::string>& labels) {
  ++depth;
  data::Recordset rs = conn.Query("select * from jwclass where parent_id=" + std::to_string(p) +
                                  " order by class_order desc,class_id");
  for (; !rs.Eof(); rs.MoveNext()) {
    if (p == 0) depth = 0;
    const int64_t id = rs.Field("class_id").integer();
    ids.push_back(id);
    labels.push_back((p > 0 ? Glyphs(depth) : "") + rs.Field("class_name").ToText());
    ReferenceTree(conn, id, depth, ids, labels);
    --depth;
  }
}

std::string ReferenceChildListAdd(int64_t m, const std::string& list) {
  size_t from = 0;
  while (from <= list.size()) {
    size_t comma = list.find(',', from);
    if (comma == std::string::npos) comma = list.size();
    if (ToInt16(Value(list.substr(from, comma - from)), "class_child") == m) return list;
    from = comma + 1;
  }
  return list + "," + std::to_string(m);
}

// The upward walk, one statement and one write per step; a category the
// walk has passed counts as missing.
std::string ReferenceAncestors(data::Connection& conn, int64_t c, int64_t m,
                               std::set<int64_t>& passed) {
  if (c <= 0) return "";
  if (!passed.insert(c).second) return ",";
  data::Recordset rs;
  rs.Open("select parent_id,class_child from jwclass where class_id=" + std::to_string(c), conn,
          data::CursorType::kKeyset, data::LockType::kOptimistic);
  if (rs.Eof()) return ",";
  const int64_t p = rs.Field("parent_id").integer();
  rs.SetField("class_child", Value(ReferenceChildListAdd(m, rs.Field("class_child").ToText())));
  rs.Update();
  rs.Close();
  return ReferenceAncestors(conn, p, m, passed) + "," + std::to_string(p);
}

void ReferenceRebuild(data::Connection& conn) {
  conn.Execute("update jwclass set class_child=class_id,class_path='0'");
  std::vector<int64_t> ids;
  data::Recordset all = conn.Query("select class_id from jwclass order by class_id");
  for (; !all.Eof(); all.MoveNext()) ids.push_back(all.Field(0).integer());
  all.Close();
  for (int64_t id : ids) {
    std::set<int64_t> passed;
    std::string w = ReferenceAncestors(conn, id, id, passed);
    conn.Execute("update jwclass set class_path=? where class_id=?",
                 {Value(w.empty() ? w : w.substr(1)), Value(id)});
  }
}

// How many categories hang below `id` at any depth, each once: one
// statement per category reached.
int64_t ReferenceCountBelow(data::Connection& conn, int64_t id) {
  std::set<int64_t> seen{id};
  std::vector<int64_t> next{id};
  while (!next.empty()) {
    const int64_t at = next.back();
    next.pop_back();
    data::Recordset rs = conn.Query("select class_id from jwclass where parent_id=?", {Value(at)});
    for (; !rs.Eof(); rs.MoveNext()) {
      if (seen.insert(rs.Field(0).integer()).second) next.push_back(rs.Field(0).integer());
    }
  }
  return static_cast<int64_t>(seen.size()) - 1;
}

std::string StoredTexts(data::Connection& conn) {
  std::string out;
  data::Recordset rs =
      conn.Query("select class_id,class_path,class_child from jwclass order by class_id");
  for (; !rs.Eof(); rs.MoveNext()) {
    out += rs.Field(0).ToText() + " " + rs.Field(1).ToText() + " " + rs.Field(2).ToText() + "\n";
  }
  return out;
}

class CategoryTreeTest : public CategoryTest, public ::testing::WithParamInterface<int> {
 protected:
  // About `count` categories with random ids, orders from a small range (so
  // siblings tie), some missing parents and, through random parents, loops.
  void RandomForest(TestDatabase& other, int count) {
    std::mt19937 rng(static_cast<unsigned>(GetParam()));
    std::vector<int> ids;
    for (int id = 1; id <= count * 3 / 2; ++id) ids.push_back(id);
    std::shuffle(ids.begin(), ids.end(), rng);
    ids.resize(static_cast<size_t>(count));
    const char* names[] = {"a", "b<c>", "d'e", "f\"g", "h&i", "新闻"};
    for (size_t i = 0; i < ids.size(); ++i) {
      int parent = 0;
      const int roll = static_cast<int>(rng() % 100);
      if (roll < 5) {
        parent = count * 2 + static_cast<int>(rng() % 10);  // no such category
      } else if (roll < 25 || i == 0) {
        parent = 0;
      } else if (roll < 30) {
        parent = ids[rng() % ids.size()];  // anywhere: may close a loop
      } else {
        parent = ids[rng() % i];  // an earlier one: a tree
      }
      const int canadd = static_cast<int>(rng() % 3);
      NewCategory c{ids[i], names[rng() % 6], static_cast<int>(rng() % 4) - 1, parent,
                     rng() % 2 == 0,
                     canadd == 2 ? std::nullopt : std::optional<bool>(canadd == 1), 0};
      Add(c);
      other.Exec(
          "insert into jwclass(class_id,class_name,class_order,isshow,canadd,branch_id,"
          "parent_id) values(?,?,?,?,?,?,?)",
          {Value(c.id), Value(c.name), Value(c.order), Value(c.isshow ? 1 : 0),
           c.canadd ? Value(*c.canadd ? 1 : 0) : Value::Null(), Value(0), Value(c.parent)});
    }
  }
};

TEST_P(CategoryTreeTest, MatchesThePerCategoryStatements) {
  TestDatabase reference;
  RandomForest(reference, 400);

  const CategoryForest forest = CategoryForest::Read(db_.conn(), CategoryColumns::kTree);
  int depth = 0;
  std::string rows;
  ReferenceRows(reference.conn(), 0, depth, rows);
  PageState state;
  EXPECT_EQ(Appended(AppendClassList, state, forest), ListHeader() + rows + "</table>");

  std::vector<int64_t> ids;
  std::vector<std::string> labels;
  depth = 0;
  ReferenceTree(reference.conn(), 0, depth, ids, labels);
  ClassTreeLoad(state, forest);
  ASSERT_EQ(state.TreeIds.size(), ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(state.TreeIds[i].integer(), ids[i]) << i;
    EXPECT_EQ(state.TreeLabels[i].ToText(), labels[i]) << i;
  }
  EXPECT_EQ(state.TreeCount, static_cast<int16_t>(ids.size()));

  ClassPathRebuild(db_.conn());
  ReferenceRebuild(reference.conn());
  EXPECT_EQ(StoredTexts(db_.conn()), StoredTexts(reference.conn()));

  // The forest had what the comparison is about: categories left out of the
  // tree, walks cut off, and siblings of equal order.
  EXPECT_LT(ids.size(), 400u);
  EXPECT_NE(db_.Scalar("select count(*) from jwclass where class_path like ',%'"), "0");
  EXPECT_NE(db_.Scalar("select count(*) from (select parent_id,class_order from jwclass "
                       "group by parent_id,class_order having count(*)>1) as ties"),
            "0");
}

// The count a delete's question gives, against the walk by statements,
// through cut-off subtrees and stored loops alike.
TEST_P(CategoryTreeTest, CountBelowMatchesTheWalkByStatements) {
  TestDatabase reference;
  RandomForest(reference, 400);
  const CategoryForest forest = CategoryForest::Read(db_.conn(), CategoryColumns::kChoices);
  bool some_below = false;
  for (const CategoryRow& row : forest.rows()) {
    const int64_t below = forest.CountBelow(row.id);
    EXPECT_EQ(below, ReferenceCountBelow(reference.conn(), row.id)) << row.id;
    some_below = some_below || below > 1;
  }
  EXPECT_TRUE(some_below);
}

// Values the site's schema does not allow, as older data may hold them:
// sibling order still follows the database's own ordering.
TEST(CategoryTreeStoredValuesTest, OddOrdersSortAsTheDatabaseSortsThem) {
  TestDatabase db(false);
  if (db.on_postgres()) GTEST_SKIP() << "only SQLite holds values of any type in one column";
  db.Exec("create table jwclass(class_id integer primary key, class_name text, class_order, "
          "isshow, canadd, branch_id, parent_id, class_path, class_child)");
  const char* orders[] = {"null", "3", "2.5", "'10'", "'abc'", "-1", "3", "2.5",
                          "1e3", "''"};
  int id = 1;
  for (const char* order : orders) {
    db.Exec("insert into jwclass values(" + std::to_string(id++) + ",'n'," + order +
            ",1,0,0,0,null,null)");
  }
  db.Exec("insert into jwclass values(50,'text parent',0,1,0,0,'1',null,null)");
  db.Exec("insert into jwclass values(51,'real parent',0,1,0,0,2.0,null,null)");
  std::vector<int64_t> expected;
  data::Recordset rs = db.conn().Query(
      "select class_id from jwclass where parent_id=0 order by class_order desc,class_id");
  for (; !rs.Eof(); rs.MoveNext()) {
    expected.push_back(rs.Field(0).integer());
    if (expected.back() == 2) expected.push_back(51);  // the child of 2 follows it
  }
  rs.Close();
  const CategoryForest forest = CategoryForest::Read(db.conn(), CategoryColumns::kTree);
  std::vector<int64_t> got;
  for (const TreeEntry& e : forest.tree_order()) {
    got.push_back(forest.rows()[static_cast<size_t>(e.row)].id);
  }
  EXPECT_EQ(got, expected);
  PageState state;
  const std::string list = Appended(AppendClassList, state, forest);
  EXPECT_NE(list.find("<td>2.5</td>"), std::string::npos);
  EXPECT_NE(list.find("<td>abc</td>"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Seeds, CategoryTreeTest, ::testing::Values(1, 2, 3, 4, 5, 6, 7, 8));

}  // namespace
}  // namespace quillmark::testing

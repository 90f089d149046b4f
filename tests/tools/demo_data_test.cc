#include "tools/demo_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "data/recordset.h"
#include "quillmark/errors.h"
#include "testing/test_support.h"

namespace quillmark::tools {
namespace {

class DemoDataTest : public ::testing::Test {
 protected:
  quillmark::testing::TestDatabase db_;
};

TEST_F(DemoDataTest, DemoTreeHasConsistentPathsAndChildLists) {
  AddDemoData(db_.conn());
  EXPECT_EQ(db_.Scalar("select count(*) from branch"), "3");
  std::map<int64_t, int64_t> parent;
  std::map<int64_t, std::string> path, child;
  data::Recordset rs = db_.conn().Query(
      "select class_id, parent_id, class_path, class_child from jwclass order by class_id");
  for (; !rs.Eof(); rs.MoveNext()) {
    int64_t id = rs.Field("class_id").integer();
    parent[id] = rs.Field("parent_id").integer();
    path[id] = rs.Field("class_path").ToText();
    child[id] = rs.Field("class_child").ToText();
  }
  ASSERT_GE(parent.size(), 5u);
  int deepest = 0;
  for (const auto& [id, p] : parent) {
    // Walk up: the path is "0" and the ancestors from the top down.
    std::vector<int64_t> up;
    for (int64_t a = p; a != 0; a = parent.at(a)) up.insert(up.begin(), a);
    deepest = std::max(deepest, static_cast<int>(up.size()));
    std::string expect_path = "0";
    for (int64_t a : up) expect_path += "," + std::to_string(a);
    EXPECT_EQ(path[id], expect_path) << id;
    // The child list: the id, then every descendant in id order.
    std::string expect_child = std::to_string(id);
    for (const auto& [other, unused] : parent) {
      for (int64_t a = parent.at(other); a != 0; a = parent.at(a)) {
        if (a == id) {
          expect_child += "," + std::to_string(other);
          break;
        }
      }
    }
    EXPECT_EQ(child[id], expect_child) << id;
  }
  EXPECT_EQ(deepest, 2);  // three levels
  EXPECT_THROW(AddDemoData(db_.conn()), Error);
  EXPECT_EQ(db_.Scalar("select count(*) from branch"), "3");
}

}  // namespace
}  // namespace quillmark::tools

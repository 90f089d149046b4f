#include "tools/demo_data.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "category/category_write.h"
#include "data/recordset.h"
#include "data/sql_values.h"
#include "quillmark/errors.h"

namespace quillmark::tools {

namespace {

struct DemoCategory {
  std::string_view name;
  int order;
  int branch;
  int parent;  // index into the list, -1 for a top-level category
};

constexpr DemoCategory kDemoCategories[] = {
    {"新闻中心", 30, 0, -1}, {"单位新闻", 20, 0, 0},  {"图片新闻", 10, 0, 1},
    {"行业动态", 10, 0, 0},  {"通知公告", 20, 1, -1}, {"工作通知", 10, 1, 4},
    {"规章制度", 10, 2, -1},
};

}  // namespace

void AddDemoData(data::Connection& conn) {
  CategoryWrite write(conn);
  if (data::QueryInteger(conn, "select count(*) from branch").value_or(0) > 0 ||
      data::QueryInteger(conn, "select count(*) from jwclass").value_or(0) > 0) {
    throw Error("demonstration data goes only into a site without branches and categories");
  }
  const std::pair<std::string_view, int> branches[] = {
      {"办公室", 30}, {"宣传部", 20}, {"信息中心", 10}};
  int branch_id = 0;
  for (const auto& [branch_name, order] : branches) {
    ++branch_id;
    conn.Execute("insert into branch (branch_id, branch_name, branch_order) values (?, ?, ?)",
                 {Value(branch_id), Value(branch_name), Value(order)});
  }

  // Parents come first, so ids ascend down every branch of the tree.
  std::vector<int64_t> ids;
  data::Recordset rs;
  rs.Open("select * from jwclass where class_id = 0", conn, data::CursorType::kKeyset,
          data::LockType::kOptimistic);
  for (const DemoCategory& category : kDemoCategories) {
    rs.AddNew();
    rs.SetField("class_name", Value(category.name));
    rs.SetField("class_order", Value(category.order));
    rs.SetField("isshow", Value(true));
    rs.SetField("canadd", Value(true));
    rs.SetField("branch_id", Value(category.branch));
    rs.SetField("parent_id", Value(category.parent < 0 ? int64_t{0} : ids[category.parent]));
    rs.Update();
    ids.push_back(data::ToInt64(rs.Field("class_id")));
    write.Saved(ids.back());
  }
  rs.Close();
  // The commit's rebuild fills class_path and class_child.
  write.Commit();
}

}  // namespace quillmark::tools

#include "category/category_deletion.h"

#include "category/category_tree.h"
#include "category/id_index.h"
#include "data/recordset.h"

namespace quillmark {

std::optional<CategoryDeletion> ReadCategoryDeletion(data::Connection& conn, int64_t id) {
  const CategoryForest forest = CategoryForest::Read(conn, CategoryColumns::kChoices);
  const int32_t row = IdIndex(forest.rows()).Find(id);
  if (row < 0) return std::nullopt;
  CategoryDeletion deletion;
  deletion.id = id;
  deletion.name = forest.rows()[static_cast<size_t>(row)].name;
  deletion.subcategories = forest.CountBelow(id);
  data::Recordset rs = conn.Query("select count(*) from article where class_id=?", {Value(id)});
  deletion.articles = rs.Field(0).integer();
  rs.Close();
  return deletion;
}

}  // namespace quillmark

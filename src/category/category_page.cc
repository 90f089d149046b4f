#include "category/category_page.h"

#include <cstdint>
#include <optional>
#include <string>

#include "category/category_text.h"
#include "category/category_tree.h"
#include "category/category_write.h"
#include "category/class_form.h"
#include "category/class_list.h"
#include "category/class_save.h"
#include "category/class_tree_load.h"
#include "data/connection.h"
#include "history/history.h"

namespace quillmark {
namespace {

// Deletes the category inside `write`; its articles move to category 0. The
// entry keeps the row and which articles moved, so the delete can be undone.
void DeleteCategory(const PageScope& scope, CategoryWrite& write, int16_t id) {
  data::Connection& conn = scope.Conn;
  std::optional<history::RowSnapshot> before;
  std::string moved;
  if (Recording(scope)) {
    before = CategoryFields(conn, id);
    const Value key[] = {Value(static_cast<int64_t>(id))};
    moved = history::ColumnList(
        conn, "select article_id from article where class_id=? order by article_id", key);
  }
  conn.Execute("update article set class_id=0 where class_id=" + Decimal(id));
  if (conn.Execute("delete from jwclass where class_id=" + Decimal(id)) > 0) write.Deleted(id);
  // Deleting an id no row holds changes nothing, unless articles named it.
  if (!Recording(scope) || (!before && moved == "[]")) return;
  history::Change change{.page = std::string(scope.page),
                         .action = "delete",
                         .object_kind = std::string(history::kCategory),
                         .object_id = id};
  if (before) {
    change.object_name = before->Field("class_name").ToText();
    change.before = before->Json();
  }
  change.detail = "{\"moved_articles\":" + moved + "}";
  RecordChange(scope, change);
}

// Tells the host of every row the table leaves out, so it can offer them
// for re-attaching; without a host that listens nothing is walked.
void ReportUnattached(const PageScope& scope, const CategoryForest& forest) noexcept {
  if (scope.outcome == nullptr) return;
  const std::vector<CategoryRow>& rows = forest.rows();
  if (forest.tree_order().size() == rows.size()) return;
  try {
    std::vector<bool> listed(rows.size(), false);
    for (const TreeEntry& entry : forest.tree_order()) listed[entry.row] = true;
    for (size_t i = 0; i < rows.size(); ++i) {
      if (listed[i]) continue;
      const CategoryRow& row = rows[i];
      Value parent;
      switch (row.parent_kind) {
        case ParentKind::kWhole:
          parent = Value(row.parent);
          break;
        case ParentKind::kNull:
          parent = Value::Null();
          break;
        case ParentKind::kOther:
          parent = Value(row.non_integer->parent);
          break;
      }
      scope.outcome->Unattached(row.id, row.name, parent);
    }
  } catch (...) {
  }
}

}  // namespace

std::string RunClassSet(PageScope& scope, std::string_view act) {
  PageState& state = scope.state;
  data::Connection& conn = scope.Conn;
  const int16_t id = state.CurrentId;

  // The parent choices are taken before the action: the form at the end of
  // the page shows the tree as it was when the request came in.
  state.TreeIds.clear();
  state.TreeLabels.clear();
  state.TreeCount = 0;
  state.TreeDepth = 0;
  // A change brings its own read for the table; otherwise this one serves.
  const bool changes = act == "del" || act == "save";
  CategoryForest before = CategoryForest::Read(
      conn, changes || act == "edit" ? CategoryColumns::kChoices : CategoryColumns::kTree);
  ClassTreeLoad(state, before);

  std::string result;
  CategoryForest after;
  const CategoryForest* listed = &before;
  if (act == "del") {
    CategoryWrite write(conn);
    DeleteCategory(scope, write, id);
    after = write.Commit(Rebuild::kChanged, before.rows().size());
    ReportEnd(scope, ActionEnd::kDone);
    listed = &after;
  } else if (act == "save") {
    CategoryWrite write(conn);
    result += ClassSave(scope, id, write);
    after = write.Commit(Rebuild::kChanged, before.rows().size());
    listed = &after;
  } else if (act == "edit") {
    AppendClassForm(result, scope, id);
    return result;
  }
  // After a change the rebuild's read, made after it, is what a fresh read
  // of the table would give; without one the first read still is.
  result.reserve(result.size() + ClassListSize(*listed) + ClassFormSize(state));
  AppendClassList(result, state, *listed);
  AppendClassForm(result, scope, 0);
  ReportUnattached(scope, *listed);
  return result;
}

}  // namespace quillmark

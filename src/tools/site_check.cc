#include "tools/site_check.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <utility>

#include "branch/branch_store.h"
#include "category/category_tree.h"
#include "category/class_path_rebuild.h"
#include "category/id_index.h"
#include "data/recordset.h"
#include "host/account_names.h"
#include "host/sql_values.h"

namespace quillmark::tools {
namespace {

constexpr int64_t kHighestId = 32767;

// Category 0 is where the pages put the articles of a deleted category; no
// row needs to hold it.
constexpr std::string_view kStrayArticlesSql =
    "select article_id, class_id from article where class_id<>0 and not exists"
    " (select 1 from jwclass where jwclass.class_id=article.class_id) order by article_id";

bool SameText(std::optional<std::string_view> stored, std::string_view text) {
  return stored && *stored == text;
}

// The categories whose stored texts differ from the rebuild's, read as the
// rebuild reads them.
std::vector<PathFinding> FindPathFindings(const CategoryForest& forest,
                                          const ClassAncestors& walks) {
  std::vector<PathFinding> found;
  const auto& rows = forest.rows();
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string_view path = walks.path(i);
    const std::optional<std::string_view> stored_path = forest.stored_path(i);
    const std::optional<std::string_view> stored_child = forest.stored_child(i);
    const bool path_differs = !SameText(stored_path, path);
    const bool child_differs = !stored_child || !walks.ChildTextIs(i, *stored_child);
    if (!path_differs && !child_differs) continue;
    found.push_back(
        {.id = rows[i].id,
         .stored_path = stored_path ? std::optional<std::string>(*stored_path) : std::nullopt,
         .path = std::string(path),
         .path_differs = path_differs,
         .child_differs = child_differs});
  }
  return found;
}

// Orphans and parent loops, from one pass over the parent links: each walk
// upward stops at the top, at a missing parent, at a row an earlier walk
// settled, or where it meets itself, which is a loop.
void FindLinkFindings(const std::vector<CategoryRow>& rows, SiteReport& report) {
  const IdIndex index(rows);
  const size_t n = rows.size();
  std::vector<int32_t> up(n, -1);
  for (size_t i = 0; i < n; ++i) {
    const std::optional<int64_t> parent = ParentKey(rows[i]);
    if (!parent || *parent == 0) continue;
    up[i] = index.Find(*parent);
    if (up[i] < 0) report.orphans.push_back({.id = rows[i].id, .parent = *parent});
  }
  std::vector<uint32_t> walk_of(n, 0);  // the walk that first reached each row
  uint32_t walk = 0;
  for (size_t start = 0; start < n; ++start) {
    if (walk_of[start] != 0) continue;
    ++walk;
    auto at = static_cast<int32_t>(start);
    while (at >= 0 && walk_of[static_cast<size_t>(at)] == 0) {
      walk_of[static_cast<size_t>(at)] = walk;
      at = up[static_cast<size_t>(at)];
    }
    if (at < 0 || walk_of[static_cast<size_t>(at)] != walk) continue;
    // Rows come in class_id order, so the loop's lowest id is its lowest row.
    std::vector<int32_t> members;
    for (int32_t r = at;;) {
      members.push_back(r);
      r = up[static_cast<size_t>(r)];
      if (r == at) break;
    }
    const auto lowest = std::min_element(members.begin(), members.end());
    std::rotate(members.begin(), lowest, members.end());
    std::vector<int64_t>& loop = report.loops.emplace_back();
    for (int32_t r : members) loop.push_back(rows[static_cast<size_t>(r)].id);
  }
  std::sort(report.loops.begin(), report.loops.end());
}

std::vector<StrayArticle> FindStrayArticles(data::Connection& conn) {
  std::vector<StrayArticle> found;
  for (data::Recordset rs = conn.Query(kStrayArticlesSql); !rs.Eof(); rs.MoveNext()) {
    found.push_back({host::ToInt64(rs.Field(0)), host::ToInt64(rs.Field(1))});
  }
  return found;
}

void FindAccountFindings(data::Connection& conn, SiteReport& report) {
  std::map<std::string, std::vector<AccountFinding>> by_key;
  data::Recordset rs =
      conn.Query("select user_id, user_name, user_order from ywusers order by user_id");
  for (; !rs.Eof(); rs.MoveNext()) {
    const Value& name = rs.Field(1);
    AccountFinding account{.id = host::ToInt64(rs.Field(0)),
                           .name = name.IsNull() ? std::string() : name.ToText()};
    if (rs.Field(2).IsNull()) report.null_orders.push_back(account);
    if (name.IsNull()) continue;
    if (host::BreaksNameRule(account.name)) report.broken_names.push_back(account);
    by_key[host::NameKey(account.name)].push_back(std::move(account));
  }
  for (auto& [key, accounts] : by_key) {
    if (accounts.size() > 1) report.name_collisions.push_back({key, std::move(accounts)});
  }
  std::sort(report.name_collisions.begin(), report.name_collisions.end(),
            [](const NameCollision& a, const NameCollision& b) {
              return a.accounts.front().id < b.accounts.front().id;
            });
}

std::vector<DepartmentFinding> FindUnusedDepartments(data::Connection& conn) {
  std::vector<DepartmentFinding> found;
  for (const branch::Department& d : branch::List(conn)) {
    if (d.categories == 0 && d.accounts == 0) found.push_back({d.id, d.name});
  }
  std::sort(found.begin(), found.end(),
            [](const DepartmentFinding& a, const DepartmentFinding& b) { return a.id < b.id; });
  return found;
}

// The highest id the table's numbering has given: its stored rows', or the
// engine's counter where that is ahead (ids of deleted rows).
int64_t HighestGivenId(data::Connection& conn, std::string_view table, std::string_view key) {
  const std::string table_text(table);
  const std::string key_text(key);
  int64_t highest =
      host::ToInt64(conn.Query("select max(" + key_text + ") from " + table_text).Field(0));
  data::Driver& driver = conn.driver();
  Value counter;
  if (driver.Engine() == "postgresql") {
    counter = conn.Query("select pg_sequence_last_value(pg_get_serial_sequence(?, ?))",
                         {Value(table_text), Value(key_text)})
                  .Field(0);
  } else if (driver.HasTable("sqlite_sequence")) {
    data::Recordset rs =
        conn.Query("select seq from sqlite_sequence where name=?", {Value(table_text)});
    if (!rs.Eof()) counter = rs.Field(0);
  }
  if (!counter.IsNull() && !counter.IsEmpty()) highest = std::max(highest, host::ToInt64(counter));
  return highest;
}

int64_t IdsLeft(data::Connection& conn, std::string_view table, std::string_view key) {
  return std::max<int64_t>(0, kHighestId - HighestGivenId(conn, table, key));
}

std::optional<int64_t> RowCount(data::Connection& conn, std::string_view table) {
  if (!conn.driver().HasTable(table)) return std::nullopt;
  return host::ToInt64(conn.Query("select count(*) from " + std::string(table)).Field(0));
}

}  // namespace

bool SiteReport::Clean() const {
  return paths.empty() && orphans.empty() && loops.empty() && stray_articles.empty() &&
         null_orders.empty() && broken_names.empty() && name_collisions.empty() &&
         unused_departments.empty();
}

SiteReport CheckSite(data::Connection& conn) {
  SiteReport report;
  {
    CategoryForest forest = CategoryForest::Read(conn, CategoryColumns::kWithDerived);
    const ClassAncestors walks(forest.rows());
    report.paths = FindPathFindings(forest, walks);
    forest.DropDerived();
    FindLinkFindings(forest.rows(), report);
  }
  report.stray_articles = FindStrayArticles(conn);
  FindAccountFindings(conn, report);
  report.unused_departments = FindUnusedDepartments(conn);
  report.category_ids_left = IdsLeft(conn, "jwclass", "class_id");
  report.account_ids_left = IdsLeft(conn, "ywusers", "user_id");
  report.history_rows = RowCount(conn, "qm_history");
  report.session_rows = RowCount(conn, "qm_sessions");
  return report;
}

RepairResult RepairSite(data::Connection& conn, const history::Actor& actor) {
  RepairResult repair;
  data::Transaction transaction(conn, data::TransactionKind::kImmediate);
  conn.driver().LockUntilTransactionEnds(kCategoryWritersLock);
  size_t rows = 0;
  {
    // Under the lock the rebuild below writes exactly these rows.
    CategoryForest forest = CategoryForest::Read(conn, CategoryColumns::kWithDerived);
    const ClassAncestors walks(forest.rows());
    for (const PathFinding& found : FindPathFindings(forest, walks)) {
      repair.rebuilt_categories.push_back(found.id);
    }
    rows = forest.rows().size();
  }
  if (!repair.rebuilt_categories.empty()) ClassPathRebuild(conn, rows);
  for (const StrayArticle& stray : FindStrayArticles(conn)) {
    repair.moved_articles.push_back(stray.article_id);
  }
  if (!repair.moved_articles.empty()) {
    conn.Execute(
        "update article set class_id=0 where class_id<>0 and not exists"
        " (select 1 from jwclass where jwclass.class_id=article.class_id)");
  }
  if (repair.Changed()) {
    history::WriteEntry(conn, actor,
                        {.page = "command",
                         .action = "repair",
                         .object_kind = "site",
                         .detail = RepairDetailJson(repair)});
  }
  transaction.Commit();
  return repair;
}

}  // namespace quillmark::tools

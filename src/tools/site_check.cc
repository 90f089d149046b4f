#include "tools/site_check.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <utility>

#include "accounts/account_names.h"
#include "category/category_tree.h"
#include "category/category_write.h"
#include "category/class_path_rebuild.h"
#include "category/id_index.h"
#include "data/recordset.h"
#include "data/sql_values.h"

namespace quillmark::tools {
namespace {

constexpr int64_t kHighestId = 32767;

// Category ids per statement when articles are read or moved by category:
// well under every engine's limit on bound parameters.
constexpr size_t kIdsPerStatement = 200;

// A department is unused when neither table names it; each subquery is read
// once, not once per department.
constexpr std::string_view kUnusedDepartmentsSql =
    "select branch_id, branch_name from branch"
    " where branch_id not in (select branch_id from jwclass where branch_id is not null)"
    " and branch_id not in (select user_branch from ywusers where user_branch is not null)"
    " order by branch_id";

// Rows naming a department that no row holds; null names none.
constexpr std::string_view kCategoriesWithoutDepartmentSql =
    "select class_id, class_name, branch_id from jwclass"
    " where branch_id<>0 and branch_id not in (select branch_id from branch)"
    " order by class_id";
constexpr std::string_view kAccountsWithoutDepartmentSql =
    "select user_id, user_name, user_branch from ywusers"
    " where user_branch<>0 and user_branch not in (select branch_id from branch)"
    " order by user_id";

// `sql` followed by "(?,?,…)" for `count` values.
std::string WithIdList(std::string_view sql, size_t count) {
  std::string out(sql);
  out += " (";
  for (size_t i = 0; i < count; ++i) out += i == 0 ? "?" : ",?";
  return out + ")";
}

// Runs `sql` (ending in "in") once per batch of `ids`.
template <typename Run>
void ForEachIdBatch(const std::vector<int64_t>& ids, Run&& run) {
  std::vector<Value> params;
  for (size_t start = 0; start < ids.size(); start += kIdsPerStatement) {
    const size_t count = std::min(kIdsPerStatement, ids.size() - start);
    params.assign(ids.begin() + static_cast<std::ptrdiff_t>(start),
                  ids.begin() + static_cast<std::ptrdiff_t>(start + count));
    run(count, params);
  }
}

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
void FindLinkFindings(const std::vector<CategoryRow>& rows, const IdIndex& index,
                      SiteReport& report) {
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

// The categories the articles use, read by the article table's class_id
// index, against the rows in memory; then the articles of the missing ones.
// Category 0 is where the pages put a deleted category's articles: no row
// needs to hold it.
std::vector<StrayArticle> FindStrayArticles(data::Connection& conn, const IdIndex& index) {
  std::vector<int64_t> missing;
  for (data::Recordset rs = conn.Query("select distinct class_id from article"); !rs.Eof();
       rs.MoveNext()) {
    if (rs.Field(0).IsNull()) continue;
    const int64_t id = data::ToInt64(rs.Field(0));
    if (id != 0 && index.Find(id) < 0) missing.push_back(id);
  }
  std::vector<StrayArticle> found;
  ForEachIdBatch(missing, [&](size_t count, const std::vector<Value>& params) {
    data::Recordset rs = conn.Query(
        WithIdList("select article_id, class_id from article where class_id in", count), params);
    for (; !rs.Eof(); rs.MoveNext()) {
      found.push_back({data::ToInt64(rs.Field(0)), data::ToInt64(rs.Field(1))});
    }
  });
  std::sort(found.begin(), found.end(), [](const StrayArticle& a, const StrayArticle& b) {
    return a.article_id < b.article_id;
  });
  return found;
}

void FindAccountFindings(data::Connection& conn, SiteReport& report) {
  std::map<std::string, std::vector<AccountFinding>> by_key;
  data::Recordset rs =
      conn.Query("select user_id, user_name, user_order from ywusers order by user_id");
  for (; !rs.Eof(); rs.MoveNext()) {
    const Value& name = rs.Field(1);
    AccountFinding account{.id = data::ToInt64(rs.Field(0)),
                           .name = name.IsNull() ? std::string() : name.ToText()};
    if (rs.Field(2).IsNull()) report.null_orders.push_back(account);
    if (name.IsNull()) continue;
    if (accounts::BreaksNameRule(account.name)) report.broken_names.push_back(account);
    by_key[accounts::NameKey(account.name)].push_back(std::move(account));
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
  for (data::Recordset rs = conn.Query(kUnusedDepartmentsSql); !rs.Eof(); rs.MoveNext()) {
    found.push_back({data::ToInt64(rs.Field(0)), rs.Field(1).IsNull() ? "" : rs.Field(1).ToText()});
  }
  return found;
}

std::vector<MissingDepartment> FindMissingDepartments(data::Connection& conn,
                                                      std::string_view sql) {
  std::vector<MissingDepartment> found;
  for (data::Recordset rs = conn.Query(sql); !rs.Eof(); rs.MoveNext()) {
    found.push_back({data::ToInt64(rs.Field(0)), rs.Field(1).IsNull() ? "" : rs.Field(1).ToText(),
                     data::ToInt64(rs.Field(2))});
  }
  return found;
}

// The highest id the table's numbering has given: its stored rows', or the
// engine's counter where that is ahead (ids of deleted rows).
int64_t HighestGivenId(data::Connection& conn, std::string_view table, std::string_view key) {
  const std::string table_text(table);
  const std::string key_text(key);
  int64_t highest =
      data::ToInt64(conn.Query("select max(" + key_text + ") from " + table_text).Field(0));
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
  if (!counter.IsNull() && !counter.IsEmpty()) highest = std::max(highest, data::ToInt64(counter));
  return highest;
}

int64_t IdsLeft(data::Connection& conn, std::string_view table, std::string_view key) {
  return std::max<int64_t>(0, kHighestId - HighestGivenId(conn, table, key));
}

std::optional<int64_t> RowCount(data::Connection& conn, std::string_view table) {
  if (!conn.driver().HasTable(table)) return std::nullopt;
  return data::ToInt64(conn.Query("select count(*) from " + std::string(table)).Field(0));
}

}  // namespace

bool SiteReport::Clean() const {
  return paths.empty() && orphans.empty() && loops.empty() && stray_articles.empty() &&
         null_orders.empty() && broken_names.empty() && name_collisions.empty() &&
         categories_without_department.empty() && accounts_without_department.empty() &&
         unused_departments.empty();
}

SiteReport CheckSite(data::Connection& conn) {
  SiteReport report;
  {
    CategoryForest forest = CategoryForest::Read(conn, CategoryColumns::kWithDerived);
    const ClassAncestors walks(forest.rows());
    report.paths = FindPathFindings(forest, walks);
    forest.DropDerived();
    const IdIndex index(forest.rows());
    FindLinkFindings(forest.rows(), index, report);
    report.stray_articles = FindStrayArticles(conn, index);
  }
  FindAccountFindings(conn, report);
  report.categories_without_department =
      FindMissingDepartments(conn, kCategoriesWithoutDepartmentSql);
  report.accounts_without_department = FindMissingDepartments(conn, kAccountsWithoutDepartmentSql);
  report.unused_departments = FindUnusedDepartments(conn);
  report.category_ids_left = IdsLeft(conn, "jwclass", "class_id");
  report.account_ids_left = IdsLeft(conn, "ywusers", "user_id");
  report.history_rows = RowCount(conn, "qm_history");
  report.session_rows = RowCount(conn, "qm_sessions");
  return report;
}

RepairResult RepairSite(data::Connection& conn, const history::Actor& actor) {
  RepairResult repair;
  CategoryWrite write(conn);
  std::vector<StrayArticle> strays;
  size_t categories = 0;
  {
    // Under the lock the rebuild at the commit writes exactly these rows.
    CategoryForest forest = CategoryForest::Read(conn, CategoryColumns::kWithDerived);
    const ClassAncestors walks(forest.rows());
    for (const PathFinding& found : FindPathFindings(forest, walks)) {
      repair.rebuilt_categories.push_back(found.id);
    }
    forest.DropDerived();
    strays = FindStrayArticles(conn, IdIndex(forest.rows()));
    categories = forest.rows().size();
  }
  std::vector<int64_t> missing;
  for (const StrayArticle& stray : strays) {
    repair.moved_articles.push_back(stray.article_id);
    missing.push_back(stray.class_id);
  }
  std::sort(missing.begin(), missing.end());
  missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
  ForEachIdBatch(missing, [&](size_t count, const std::vector<Value>& params) {
    conn.Execute(WithIdList("update article set class_id=0 where class_id in", count), params);
  });
  if (repair.Changed()) {
    history::WriteEntry(conn, actor,
                        {.page = "command",
                         .action = "repair",
                         .object_kind = "site",
                         .detail = RepairDetailJson(repair)});
  }
  write.Commit(Rebuild::kFull, categories);
  return repair;
}

}  // namespace quillmark::tools

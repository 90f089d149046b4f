// The site check's report for a person and for a program.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/account_names.h"
#include "runtime/escape_controls.h"
#include "runtime/json_text.h"
#include "tools/site_check.h"

namespace quillmark::tools {
namespace {

// Items shown under one heading; a damaged table may hold thousands.
constexpr size_t kShownItems = 50;

size_t FindingCount(const SiteReport& r) {
  return r.paths.size() + r.orphans.size() + r.loops.size() + r.stray_articles.size() +
         r.null_orders.size() + r.broken_names.size() + r.name_collisions.size() +
         r.categories_without_department.size() + r.accounts_without_department.size() +
         r.unused_departments.size();
}

// A stored name for a person: controls escaped as every command shows them,
// then what else a reader can't see marked as the name rules mark it.
std::string Shown(std::string_view name) { return accounts::ShownName(EscapeControls(name)); }

std::string MissingDepartmentLine(const MissingDepartment& m) {
  return std::to_string(m.id) + " " + Shown(m.name) + ": department " +
         std::to_string(m.department);
}

std::string Account(const AccountFinding& a) { return std::to_string(a.id) + " " + Shown(a.name); }

// A heading with the count, then each item on its own indented line.
template <typename T>
void AppendSection(std::string& out, std::string_view heading, const std::vector<T>& items,
                   const std::function<std::string(const T&)>& line) {
  // No heading for an empty list, so a report without findings starts at the "ids left" lines.
  // Callers spell out T because it can't be deduced from a lambda passed as std::function.
  if (items.empty()) return;
  // The count is the full one even when the list is cut: 120 items give ": 120", then 50 lines,
  // then "... and 70 more".
  out.append(heading).append(": ").append(std::to_string(items.size())).append("\n");
  for (size_t i = 0; i < items.size() && i < kShownItems; ++i) {
    out.append("  ").append(line(items[i])).append("\n");
  }
  if (items.size() > kShownItems) {
    out.append("  ... and ").append(std::to_string(items.size() - kShownItems)).append(" more\n");
  }
}

std::string PathLine(const PathFinding& p) {
  std::string line = std::to_string(p.id) + ":";
  if (p.path_differs) {
    line += " class_path " +
            (p.stored_path ? "\"" + EscapeControls(*p.stored_path) + "\"" : "null") +
            " should be \"" + p.path + "\"";
  }
  if (p.path_differs && p.child_differs) line += ";";
  if (p.child_differs) line += " class_child differs";
  return line;
}

// Repeats the first id at the end to show the loop closing: 3 and 5 give "3 -> 5 -> 3", a category
// that is its own parent "4 -> 4". The loop must hold at least one id, as front() on an empty
// vector is undefined.
std::string LoopLine(const std::vector<int64_t>& loop) {
  std::string line;
  for (int64_t id : loop) line += std::to_string(id) + " -> ";
  return line + std::to_string(loop.front());
}

// Keeps a missing table apart from an empty one: no value gives "absent", 0 gives "0 rows", 1
// gives "1 row".
std::string TableSize(const std::optional<int64_t>& rows) {
  if (!rows) return "absent";
  return std::to_string(*rows) + (*rows == 1 ? " row" : " rows");
}

// JSON helpers: `out` is always inside an object or array being written.
void Key(std::string& out, std::string_view key) {
  if (out.back() != '{' && out.back() != '[') out += ',';
  AppendJsonString(out, key);
  out += ':';
}

void Number(std::string& out, std::string_view key, int64_t value) {
  Key(out, key);
  out += std::to_string(value);
}

void Text(std::string& out, std::string_view key, std::string_view value) {
  Key(out, key);
  AppendJsonString(out, value);
}

// Writes the array without a key, so it also serves as an element of another array, as the loops
// in ReportJson need. No ids give [].
void AppendIds(std::string& out, const std::vector<int64_t>& ids) {
  out += '[';
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(ids[i]);
  }
  out += ']';
}

void Ids(std::string& out, std::string_view key, const std::vector<int64_t>& ids) {
  Key(out, key);
  AppendIds(out, ids);
}

// An array of objects under `key`, each written by `fields`.
template <typename T>
void Objects(std::string& out, std::string_view key, const std::vector<T>& items,
             const std::function<void(std::string&, const T&)>& fields) {
  Key(out, key);
  out += '[';
  for (size_t i = 0; i < items.size(); ++i) {
    // Elements have no key, so Key can't place this comma and the loop has to.
    if (i > 0) out += ',';
    out += '{';
    // Called right after the opening brace, so the first Key inside adds no comma. The callback
    // may call Objects again, as the name collisions do for their accounts. Unlike the text
    // report, nothing is cut at kShownItems.
    fields(out, items[i]);
    out += '}';
  }
  out += ']';
}

void AccountFields(std::string& out, const AccountFinding& a) {
  Number(out, "id", a.id);
  Text(out, "name", a.name);
}

void MissingDepartmentFields(std::string& out, const MissingDepartment& m) {
  Number(out, "id", m.id);
  Text(out, "name", m.name);
  Number(out, "department", m.department);
}

// The key is written even without a count, as null, so a reader can tell a missing table from one
// with 0 rows.
void OptionalCount(std::string& out, std::string_view key, const std::optional<int64_t>& rows) {
  Key(out, key);
  out += rows ? std::to_string(*rows) : std::string("null");
}

}  // namespace

std::string ReportText(const SiteReport& r) {
  std::string out;
  AppendSection<PathFinding>(out, "category paths that differ from the parent links", r.paths,
                             PathLine);
  AppendSection<OrphanFinding>(
      out, "categories whose parent does not exist", r.orphans, [](const OrphanFinding& o) {
        return std::to_string(o.id) + ": parent " + std::to_string(o.parent);
      });
  AppendSection<std::vector<int64_t>>(out, "parent loops", r.loops, LoopLine);
  AppendSection<StrayArticle>(out, "articles in categories that do not exist", r.stray_articles,
                              [](const StrayArticle& a) {
                                return "article " + std::to_string(a.article_id) + ": category " +
                                       std::to_string(a.class_id);
                              });
  AppendSection<AccountFinding>(out, "accounts without user_order", r.null_orders, Account);
  AppendSection<AccountFinding>(out, "account names that break the name rules", r.broken_names,
                                Account);
  AppendSection<NameCollision>(out, "account names that look alike", r.name_collisions,
                               [](const NameCollision& c) {
                                 std::string line;
                                 for (const AccountFinding& a : c.accounts) {
                                   if (!line.empty()) line += ", ";
                                   line += Account(a);
                                 }
                                 return line;
                               });
  AppendSection<MissingDepartment>(out, "categories whose department does not exist",
                                   r.categories_without_department, MissingDepartmentLine);
  AppendSection<MissingDepartment>(out, "accounts whose department does not exist",
                                   r.accounts_without_department, MissingDepartmentLine);
  AppendSection<DepartmentFinding>(
      out, "departments nothing uses", r.unused_departments,
      [](const DepartmentFinding& d) { return std::to_string(d.id) + " " + Shown(d.name); });
  out += "category ids left: " + std::to_string(r.category_ids_left) + "\n";
  out += "account ids left: " + std::to_string(r.account_ids_left) + "\n";
  out += "history (qm_history): " + TableSize(r.history_rows) + "\n";
  out += "sessions (qm_sessions): " + TableSize(r.session_rows) + "\n";
  const size_t findings = FindingCount(r);
  out += findings == 0 ? std::string("clean\n")
                       : std::to_string(findings) + (findings == 1 ? " finding\n" : " findings\n");
  return out;
}

std::string RepairText(const RepairResult& repair) {
  if (!repair.Changed()) return "repair: nothing to change\n";
  std::string out;
  // Cuts the ids after kShownItems with " ...", though the number before the colon is the full
  // one. Two categories read "repair: rebuilt the paths of categories 2: 4 9".
  auto list = [&](std::string_view what, const std::vector<int64_t>& ids) {
    out.append("repair: ").append(what).append(" ").append(std::to_string(ids.size())).append(":");
    for (size_t i = 0; i < ids.size() && i < kShownItems; ++i) out += " " + std::to_string(ids[i]);
    if (ids.size() > kShownItems) out += " ...";
    out += "\n";
  };
  if (!repair.rebuilt_categories.empty()) {
    list("rebuilt the paths of categories", repair.rebuilt_categories);
  }
  if (!repair.moved_articles.empty()) list("moved to category 0 articles", repair.moved_articles);
  return out;
}

// Every id is listed, with no limit, and an empty list still gives a 0 and []. The result is a
// complete object without a line end, so ReportJson can place it as a value.
std::string RepairDetailJson(const RepairResult& repair) {
  std::string out = "{";
  Number(out, "categories_rebuilt", static_cast<int64_t>(repair.rebuilt_categories.size()));
  Ids(out, "category_ids", repair.rebuilt_categories);
  Number(out, "articles_moved", static_cast<int64_t>(repair.moved_articles.size()));
  Ids(out, "article_ids", repair.moved_articles);
  return out + "}";
}

std::string ReportJson(const SiteReport& r, const RepairResult* repair) {
  std::string out = "{";
  Key(out, "clean");
  out += r.Clean() ? "true" : "false";
  Number(out, "findings", static_cast<int64_t>(FindingCount(r)));
  Objects<PathFinding>(out, "paths", r.paths, [](std::string& o, const PathFinding& p) {
    Number(o, "id", p.id);
    Key(o, "class_path");
    if (p.stored_path) {
      AppendJsonString(o, *p.stored_path);
    } else {
      o += "null";
    }
    Text(o, "expected_path", p.path);
    Key(o, "path_differs");
    o += p.path_differs ? "true" : "false";
    Key(o, "child_differs");
    o += p.child_differs ? "true" : "false";
  });
  Objects<OrphanFinding>(out, "orphans", r.orphans, [](std::string& o, const OrphanFinding& f) {
    Number(o, "id", f.id);
    Number(o, "parent", f.parent);
  });
  Key(out, "loops");
  out += '[';
  for (size_t i = 0; i < r.loops.size(); ++i) {
    if (i > 0) out += ',';
    AppendIds(out, r.loops[i]);
  }
  out += ']';
  Objects<StrayArticle>(out, "stray_articles", r.stray_articles,
                        [](std::string& o, const StrayArticle& a) {
                          Number(o, "article_id", a.article_id);
                          Number(o, "class_id", a.class_id);
                        });
  Objects<AccountFinding>(out, "null_user_order", r.null_orders, AccountFields);
  Objects<AccountFinding>(out, "broken_names", r.broken_names, AccountFields);
  Objects<NameCollision>(out, "name_collisions", r.name_collisions,
                         [](std::string& o, const NameCollision& c) {
                           Text(o, "key", c.key);
                           Objects<AccountFinding>(o, "accounts", c.accounts, AccountFields);
                         });
  Objects<MissingDepartment>(out, "categories_without_department", r.categories_without_department,
                             MissingDepartmentFields);
  Objects<MissingDepartment>(out, "accounts_without_department", r.accounts_without_department,
                             MissingDepartmentFields);
  Objects<DepartmentFinding>(out, "unused_departments", r.unused_departments,
                             [](std::string& o, const DepartmentFinding& d) {
                               Number(o, "id", d.id);
                               Text(o, "name", d.name);
                             });
  Number(out, "category_ids_left", r.category_ids_left);
  Number(out, "account_ids_left", r.account_ids_left);
  OptionalCount(out, "history_rows", r.history_rows);
  OptionalCount(out, "session_rows", r.session_rows);
  if (repair != nullptr) {
    Key(out, "repair");
    out += RepairDetailJson(*repair);
  }
  return out + "}\n";
}

}  // namespace quillmark::tools

// A site database checked against what its pages keep true: the stored
// category paths and descendant lists, the parent links, the articles'
// categories, the accounts' order and names, the departments in use; and
// the one repair that is safe to make without a person deciding. Operator
// tools (quillmark check, quillmark import) share it.
#ifndef QUILLMARK_TOOLS_SITE_CHECK_H_
#define QUILLMARK_TOOLS_SITE_CHECK_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "data/connection.h"
#include "history/history.h"

namespace quillmark::tools {

// A category whose stored texts differ from what the rebuild computes.
struct PathFinding {
  int64_t id = 0;
  std::optional<std::string> stored_path;  // nullopt: null, or not text
  std::string path;                        // what the parent links give
  bool path_differs = false;
  bool child_differs = false;  // class_child (too long to show)
};

// A category whose parent_id names no row.
struct OrphanFinding {
  int64_t id = 0;
  int64_t parent = 0;
};

struct StrayArticle {
  int64_t article_id = 0;
  int64_t class_id = 0;  // a category no row holds
};

struct AccountFinding {
  int64_t id = 0;
  std::string name;  // "" for a null
};

// Accounts whose names compare equal as look-alikes (accounts::NameKey).
struct NameCollision {
  std::string key;
  std::vector<AccountFinding> accounts;  // in user_id order
};

struct DepartmentFinding {
  int64_t id = 0;
  std::string name;
};

// A category or an account naming a department no row holds (0, the
// organisation, needs none).
struct MissingDepartment {
  int64_t id = 0;
  std::string name;  // "" for a null
  int64_t department = 0;
};

// Every list is in id order.
struct SiteReport {
  std::vector<PathFinding> paths;
  std::vector<OrphanFinding> orphans;
  // Each parent loop's categories, from its lowest id along the parent
  // links; what hangs below a loop is not listed.
  std::vector<std::vector<int64_t>> loops;
  std::vector<StrayArticle> stray_articles;
  std::vector<AccountFinding> null_orders;
  std::vector<AccountFinding> broken_names;  // accounts::BreaksNameRule
  std::vector<NameCollision> name_collisions;
  std::vector<MissingDepartment> categories_without_department;
  std::vector<MissingDepartment> accounts_without_department;
  std::vector<DepartmentFinding> unused_departments;  // no category, no account
  // Ids still to be handed out: 32767 less the highest given so far
  // (deleted ids are not given again).
  int64_t category_ids_left = 0;
  int64_t account_ids_left = 0;
  // Row counts; nullopt when the table is absent. Not findings.
  std::optional<int64_t> history_rows;
  std::optional<int64_t> session_rows;

  // No finding of any kind (the counts above aside).
  bool Clean() const;
};

// Reads only. Needs an open connection to a database with the site tables.
// Throws DatabaseError, and ConversionError for a class_id outside 16 bits.
SiteReport CheckSite(data::Connection& conn);

// What RepairSite changed, ids in ascending order.
struct RepairResult {
  std::vector<int64_t> rebuilt_categories;  // class_path or class_child rewritten
  std::vector<int64_t> moved_articles;      // to category 0
  bool Changed() const { return !rebuilt_categories.empty() || !moved_articles.empty(); }
};

// In one write transaction under the category writers' lock: rebuilds the
// paths and descendant lists as the pages do, moves the articles of missing
// categories to category 0 and, when anything changed, writes one history
// entry (page "command", action "repair", kind "site") under `actor`. Loops
// and orphans are left as they are. The history table must exist: an entry
// that can't be written throws and undoes the repair. Throws DatabaseError.
RepairResult RepairSite(data::Connection& conn, const history::Actor& actor);

// For a person: one heading line per kind found, its items indented below,
// the id counts and table sizes, then "clean" or how many findings there
// are. Names are shown with invisible characters escaped.
std::string ReportText(const SiteReport& report);
// What a repair did, a line or two.
std::string RepairText(const RepairResult& repair);
// A flat JSON object of what a repair changed: "categories_rebuilt" and
// "articles_moved" (counts), "category_ids" and "article_ids" (arrays); the
// history entry's detail.
std::string RepairDetailJson(const RepairResult& repair);
// One JSON object (with a newline): every finding by kind, the counts,
// "clean"; with `repair`, also RepairDetailJson under "repair".
std::string ReportJson(const SiteReport& report, const RepairResult* repair = nullptr);

}  // namespace quillmark::tools

#endif  // QUILLMARK_TOOLS_SITE_CHECK_H_

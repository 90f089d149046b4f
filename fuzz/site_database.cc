/*
 * Lays a seeded SQLite site in a fresh temporary folder and holds it as two files: one written
 * during construction, and a live one copied from it that the pages change. The constructor builds
 * the first through the data layer's schema, adds the seed rows by raw SQL, then resets and checks
 * the result, so a wrong seed row stops the run before any input. The check works out each
 * reachable category's path and child list afresh from parent links alone and compares them with
 * the stored text. Each check or name lookup opens its own handle on the live file and closes it
 * on return, leaving the file free for the next reset.
 */
#include "site_database.h"

#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "data/connection.h"
#include "data/schema.h"
#include "fuzz_check.h"

namespace quillmark::fuzz {
namespace {

// A raw SQLite handle for laying and checking rows.
class Db {
 public:
  explicit Db(const std::filesystem::path& file) {
    // Without SQLITE_OPEN_CREATE a missing file is an error here, instead of a new empty database.
    const int rc = sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
    FUZZ_CHECK(rc == SQLITE_OK, "open " + file.string());
  }
  // sqlite3_close refuses while a statement is unfinalized, so Rows finalizes its own before
  // returning.
  ~Db() { sqlite3_close(db_); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  void Exec(const std::string& sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
    FUZZ_CHECK(rc == SQLITE_OK, sql + ": " + (error ? error : ""));
  }
  // Every row of a query, each column as its bytes ("" for null).
  std::vector<std::vector<std::string>> Rows(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    FUZZ_CHECK(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK,
               sql + ": " + sqlite3_errmsg(db_));
    std::vector<std::vector<std::string>> rows;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      std::vector<std::string>& row = rows.emplace_back();
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        // SQLite hands an integer over as its decimal text, which is what lets callers run
        // std::stoll on ids. Null and zero-length values both come back as a null pointer with
        // length 0. Passing the length keeps NUL bytes inside a value.
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, i));
        row.emplace_back(bytes ? bytes : "", static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
      }
    }
    // Copied before the finalize, which may replace the handle's message.
    const std::string error = sqlite3_errmsg(db_);
    sqlite3_finalize(stmt);
    FUZZ_CHECK(rc == SQLITE_DONE, sql + ": " + error);
    return rows;
  }

 private:
  sqlite3* db_ = nullptr;
};

// The seed site. Names carry the marker so that every page that shows one
// shows whether it escapes it; category 7 hangs below a deleted 40.
constexpr const char* kSeedRows[] = {
    "insert into branch values (1,'Desk<qm>',1),(2,'Web',2)",
    "insert into jwclass values"
    " (1,'News<qm>',1,1,1,1,0,'0','1,2,3,6'),"
    " (2,'Local',1,1,0,1,1,'0,1','2,3'),"
    " (3,'City & <qm>',2,0,1,2,2,'0,1,2','3'),"
    " (4,'Sport',2,1,1,2,0,'0','4,5'),"
    " (5,'Ball',1,1,null,2,4,'0,4','5'),"
    " (6,'Archive',3,0,0,1,1,'0,1','6'),"
    " (7,'Orphan<qm>',1,1,1,1,40,',40','7')",
    "insert into article values (1,1,'a'),(2,3,'b<qm>'),(3,5,'c'),(4,0,'d'),(5,7,'e')",
    "insert into ywusers (user_id,user_name,user_password,user_power,user_branch,user_order,"
    "true_name,email) values"
    " (1,'admin<qm>','secret',9,1,1,'Admin <qm>','a@x<qm>'),"
    " (2,'editor','x',7,2,2,'Ed',null),"
    " (3,'guest','',1,1,3,'G<qm>','')",
};

// True for a comma, space, opening parenthesis or NUL. The explicit length 4 keeps the NUL in the
// set; without it the view would end before it.
bool HoldsCleanedCharacter(std::string_view name) {
  return name.find_first_of(std::string_view(", (\0", 4)) != std::string_view::npos;
}

}  // namespace

SiteDatabase::SiteDatabase() {
  // In memory unless TMPDIR says otherwise: every request syncs the file
  // several times, which on a disk costs more than the request.
  const char* tmp = std::getenv("TMPDIR");
  std::string base = "/tmp";
  if (tmp && *tmp) {
    base = tmp;
  } else if (std::error_code ec; std::filesystem::is_directory("/dev/shm", ec)) {
    base = "/dev/shm";
  }
  std::string pattern = base + "/quillmark-fuzz-XXXXXX";
  // mkdtemp writes the chosen name over the X's in place, so pattern is the real folder from here
  // on.
  FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr, "mkdtemp " + pattern);
  dir_ = pattern;
  laid_ = dir_ / "laid.db";
  live_ = dir_ / "site.db";
  url_ = "sqlite:" + live_.string();
  {
    data::Connection conn;
    conn.Open("sqlite:" + laid_.string());
    data::CreateSiteSchema(conn);
    conn.Close();
  }
  {
    // The scope closes this handle before Reset copies the file.
    Db db(laid_);
    for (const char* sql : kSeedRows) db.Exec(sql);
    // One file to copy: no write-ahead log beside it.
    db.Exec("PRAGMA journal_mode=DELETE");
  }
  // Must come before the check, since the live file doesn't exist until this first copy.
  Reset();
  CheckIntact();
}

SiteDatabase::~SiteDatabase() {
  // The error-code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void SiteDatabase::Reset() {
  // A log or journal left by the last input belongs to the old contents; SQLite could replay it
  // into the fresh copy. Removing a file that isn't there is no error.
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    std::filesystem::remove(live_.string() + suffix);
  }
  std::filesystem::copy_file(laid_, live_, std::filesystem::copy_options::overwrite_existing);
}

void SiteDatabase::CheckIntact() {
  Db db(live_);
  const auto check = db.Rows("PRAGMA integrity_check");
  // A sound database gives the single row "ok"; otherwise the rows describe faults, and the first
  // is reported.
  FUZZ_CHECK(check.size() == 1 && check[0][0] == "ok",
             "integrity_check: " + (check.empty() ? std::string() : check[0][0]));

  // The categories reachable from the top: a walk up from each ends at a
  // parent of 0 without meeting a missing parent or a loop.
  struct Category {
    int64_t parent;
    std::string path;
    std::string child;
  };
  std::map<int64_t, Category> categories;
  for (const auto& row : db.Rows("select class_id,parent_id,class_path,class_child from jwclass")) {
    categories[std::stoll(row[0])] = {std::stoll(row[1]), row[2], row[3]};
  }
  std::map<int64_t, std::vector<int64_t>> children;  // in ascending id order
  for (const auto& [id, c] : categories) children[c.parent].push_back(id);
  std::map<int64_t, std::string> expected_path;
  std::vector<int64_t> reached;  // top-down: each after its parent
  for (int64_t id : children[0]) {
    if (id > 0) {
      expected_path[id] = "0";
      reached.push_back(id);
    }
  }
  // Breadth-first, by index because the loop appends to the vector it walks. Categories in a loop
  // or below a missing parent are never reached, so their stored paths go unchecked, as with seed
  // category 7.
  for (size_t i = 0; i < reached.size(); ++i) {
    const int64_t id = reached[i];
    for (int64_t child : children[id]) {
      if (child <= 0 || expected_path.count(child) != 0) continue;
      // Category 2 under 1 has "0,1", so 3 under 2 gets "0,1,2".
      expected_path[child] = expected_path[id] + "," + std::to_string(id);
      reached.push_back(child);
    }
  }
  // class_child: the category, then every descendant in ascending id order.
  std::map<int64_t, std::vector<int64_t>> descendants;
  for (int64_t id : reached) {
    // Ends because each reached category has a chain of existing parents up to 0. Category 3 is
    // added below 2, then below 1.
    for (int64_t up = categories[id].parent; up != 0; up = categories[up].parent) {
      descendants[up].push_back(id);
    }
  }
  for (int64_t id : reached) {
    std::vector<int64_t>& below = descendants[id];
    // The walk collects by depth, not by id: the seed's category 1 gathers 2, 6, 3, which sorts to
    // give "1,2,3,6".
    std::sort(below.begin(), below.end());
    std::string child = std::to_string(id);
    for (int64_t d : below) child += "," + std::to_string(d);
    const Category& c = categories[id];
    FUZZ_CHECK(c.path == expected_path[id], "class_path of " + std::to_string(id) + " is " +
                                                Shown(c.path) + ", expected " + expected_path[id]);
    FUZZ_CHECK(c.child == child, "class_child of " + std::to_string(id) + " is " + Shown(c.child) +
                                     ", expected " + child);
  }

  for (const auto& row : db.Rows("select article_id,class_id from article")) {
    const int64_t class_id = std::stoll(row[1]);
    // Existing is enough, reachable or not: seed article 5 sits in the orphaned category 7 and
    // passes.
    FUZZ_CHECK(class_id == 0 || categories.count(class_id) != 0,
               "article " + row[0] + " in missing category " + row[1]);
  }
  for (const auto& row : db.Rows("select user_id,user_name from ywusers")) {
    FUZZ_CHECK(!HoldsCleanedCharacter(row[1]), "account " + row[0] + " named " + Shown(row[1]));
  }
}

std::set<std::string> SiteDatabase::AccountNames() {
  Db db(live_);
  std::set<std::string> names;
  for (const auto& row : db.Rows("select user_name from ywusers")) names.insert(row[0]);
  return names;
}

}  // namespace quillmark::fuzz

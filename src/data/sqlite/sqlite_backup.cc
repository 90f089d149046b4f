#include "data/sqlite/sqlite_backup.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "data/sql_text.h"
#include "data/sqlite/sqlite_driver.h"
#include "quillmark/errors.h"

namespace quillmark::data {
namespace {

// Long enough for the site's own short transactions to end.
constexpr int kBusyTimeoutMs = 5000;

struct BackupFinisher {
  void operator()(sqlite3_backup* backup) const { sqlite3_backup_finish(backup); }
};
using BackupHandle = std::unique_ptr<sqlite3_backup, BackupFinisher>;

[[noreturn]] void Fail(sqlite3* db, const std::string& what, const std::string& file) {
  const int code = db != nullptr ? sqlite3_extended_errcode(db) : SQLITE_NOMEM;
  throw DatabaseError(std::string(db != nullptr ? sqlite3_errmsg(db) : "out of memory") + " (" +
                          what + " \"" + file + "\")",
                      "", SqliteSqlstate(code));
}

SqliteHandle Open(const std::string& file, int flags) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  SqliteHandle db(raw);
  if (rc != SQLITE_OK) Fail(raw, "opening", file);
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  return db;
}

void Exec(sqlite3* db, const char* sql, const std::string& file) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(db, "reading", file);
}

// The first column of every row of `sql`, as text.
std::vector<std::string> Column(sqlite3* db, const char* sql, const std::string& file) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) Fail(db, "reading", file);
  SqliteStatementHandle stmt(raw);
  std::vector<std::string> rows;
  int rc = SQLITE_OK;
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(raw, 0);
    rows.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
  }
  if (rc != SQLITE_DONE) Fail(db, "reading", file);
  return rows;
}

bool IsBusy(int rc) {
  const int primary = rc & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

}  // namespace

void SqliteCopyDatabase(const std::string& from, const std::string& to,
                        const SqliteCopyPace& pace) {
  // Opened for writing where it may be, as the site opens it, so that a WAL
  // source's shared memory can be set up; never created.
  SqliteHandle source =
      Open(from, ::access(from.c_str(), W_OK) == 0 ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY);
  SqliteHandle target = Open(to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (SqliteSchemaObjectCount(to) != 0) {
    throw DatabaseError("the database file \"" + to + "\" holds tables already", "");
  }
  // One read transaction for the whole copy: a WAL reader blocks no writer,
  // and the snapshot it holds is what every step copies. Outside WAL a held
  // read lock would stop the writers for the whole copy instead.
  const std::vector<std::string> mode = Column(source.get(), "PRAGMA journal_mode", from);
  const bool snapshot = !mode.empty() && EqualsIgnoreCase(mode[0], "wal");
  if (snapshot) {
    Exec(source.get(), "BEGIN", from);
    Column(source.get(), "SELECT count(*) FROM sqlite_schema", from);
  }
  BackupHandle backup(sqlite3_backup_init(target.get(), "main", source.get(), "main"));
  if (backup == nullptr) Fail(target.get(), "copying into", to);
  auto busy_since = std::chrono::steady_clock::now();
  bool busy = false;
  int rc = SQLITE_OK;
  while ((rc = sqlite3_backup_step(backup.get(), pace.pages_per_step)) != SQLITE_DONE) {
    if (IsBusy(rc)) {
      const auto now = std::chrono::steady_clock::now();
      if (!busy) busy_since = now;
      busy = true;
      if (now - busy_since > pace.busy_limit) break;
    } else if (rc != SQLITE_OK) {
      break;
    } else {
      busy = false;
    }
    std::this_thread::sleep_for(pace.pause);
  }
  // finish reports the step's failure on the target connection.
  sqlite3_backup* raw = backup.release();
  if (sqlite3_backup_finish(raw) != SQLITE_OK || rc != SQLITE_DONE) {
    if (IsBusy(rc)) {
      throw DatabaseError("the database \"" + from + "\" stayed locked for longer than " +
                              std::to_string(pace.busy_limit.count() / 1000) +
                              " s; the copy was abandoned",
                          "", "55P03");
    }
    Fail(target.get(), "copying into", to);
  }
  if (snapshot) Exec(source.get(), "COMMIT", from);
  // The copy takes the source's journal mode; a file that stands alone
  // wants none beside it.
  Exec(target.get(), "PRAGMA journal_mode=DELETE", to);
}

std::vector<std::string> SqliteIntegrityProblems(const std::string& path) {
  SqliteHandle db = Open(path, SQLITE_OPEN_READONLY);
  std::vector<std::string> rows = Column(db.get(), "PRAGMA integrity_check", path);
  if (rows.size() == 1 && rows[0] == "ok") rows.clear();
  return rows;
}

int SqliteSchemaObjectCount(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || info.st_size == 0) return 0;
  SqliteHandle db = Open(path, SQLITE_OPEN_READONLY);
  const std::vector<std::string> count =
      Column(db.get(), "SELECT count(*) FROM sqlite_schema", path);
  return count.empty() ? 0 : std::stoi(count[0]);
}

}  // namespace quillmark::data

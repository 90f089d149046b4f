// What the SQLite driver and its statements share: SQLite's failures as
// DatabaseError, preparing and binding, the cache of prepared statements a
// connection keeps, and the statement a query's recordset reads. Internal to
// the SQLite driver.
#ifndef QUILLMARK_DATA_SQLITE_SQLITE_STATEMENT_H_
#define QUILLMARK_DATA_SQLITE_SQLITE_STATEMENT_H_

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/driver.h"
#include "data/sqlite/sqlite_driver.h"
#include "quillmark/errors.h"
#include "quillmark/value.h"

namespace quillmark::data {

// The statements a connection keeps prepared, one per text, least recently
// used dropped first. A statement in use is out of the cache, so a second one
// of the same text open at once prepares its own. It also counts the query
// statements lent out and not yet back.
class SqliteStatementCache {
 public:
  // With the room taken up front Put never allocates, so a statement's
  // destructor may call it.
  SqliteStatementCache();

  // The statement kept for `sql`, taken out; null when none is free.
  SqliteStatementHandle Take(std::string_view sql);
  // Keeps `stmt` as the most recently used, reset (a failed run's code is
  // of no interest here) and unbound, so it holds no snapshot or value.
  void Put(std::string sql, SqliteStatementHandle stmt) noexcept;

  void Lend() { ++lent_; }
  void GiveBack(std::string sql, SqliteStatementHandle stmt) noexcept {
    --lent_;
    Put(std::move(sql), std::move(stmt));
  }
  size_t lent() const { return lent_; }

 private:
  struct Entry {
    std::string sql;
    SqliteStatementHandle stmt;
  };
  std::vector<Entry> entries_;  // most recently used last
  size_t lent_ = 0;
};

namespace sqlite_internal {

// The failure just reported on `db`, with SQLite's message and the
// statement; read before the statement is reset, which may clear it.
DatabaseError EngineError(sqlite3* db, std::string_view sql);
// Throws EngineError unless `rc` is SQLITE_OK.
void Check(int rc, sqlite3* db, std::string_view sql);
// Prepares the first statement of `sql`; `rest` receives the text after it.
// Null when the text holds no statement (blanks or comments only).
SqliteStatementHandle PrepareFirst(sqlite3* db, std::string_view sql, unsigned flags,
                                   std::string_view* rest);
// Binds `params` in order. Texts are copied (SQLITE_TRANSIENT) when the
// statement outlives the call, referenced otherwise.
void BindAll(sqlite3* db, sqlite3_stmt* stmt, std::string_view sql, std::span<const Value> params,
             bool copy_text);

// A query's statement over `stmt` (prepared for `sql`), bound to `params`:
// it goes back to `cache` when destroyed, or finalizes once the cache (the
// driver) is gone.
std::unique_ptr<Statement> MakeQueryStatement(sqlite3* db, SqliteStatementHandle stmt,
                                              std::string sql, std::span<const Value> params,
                                              const std::shared_ptr<SqliteStatementCache>& cache);

}  // namespace sqlite_internal
}  // namespace quillmark::data

#endif  // QUILLMARK_DATA_SQLITE_SQLITE_STATEMENT_H_

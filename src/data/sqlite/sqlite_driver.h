// The SQLite driver: one sqlite3 connection, used on one thread.
//
// Opened in WAL mode with synchronous=NORMAL, a 5 s busy timeout and foreign
// keys off. Every failure throws DatabaseError with SQLite's message, the
// statement text and, where callers act on the kind, a SQLSTATE
// (SqliteSqlstate); misuse throws MisuseError (see Driver). Statements are
// kept prepared per connection, queries' and Execute's alike, so a pooled
// connection serves its pages' texts without preparing them again; a query's
// Statement may outlive its driver and then just finalizes.
#ifndef QUILLMARK_DATA_SQLITE_SQLITE_DRIVER_H_
#define QUILLMARK_DATA_SQLITE_SQLITE_DRIVER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "data/driver.h"
#include "quillmark/value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace quillmark::data {

struct SqliteCloser {
  void operator()(sqlite3* db) const;
};
struct SqliteFinalizer {
  void operator()(sqlite3_stmt* stmt) const;
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;
using SqliteStatementHandle = std::unique_ptr<sqlite3_stmt, SqliteFinalizer>;

// The SQLSTATE of a failure with SQLite's extended result code `code`, or ""
// when callers have nothing to act on: the integrity classes (23xxx); a
// lock another connection held past the busy timeout (55P03); a full disk
// (53100); no memory (53200); storage that fails to read or write (58030) or
// to open a journal, -wal, -shm or temporary file (58P01). A read that a
// write overtook (40001) and a lock this connection holds against itself
// (55006) are kept apart: no later try mends them.
std::string SqliteSqlstate(int code);
// The same for a database file that failed to open, where `system_errno` is
// the operating system's reason: a missing folder or a denied permission is
// the configuration's fault ("": a later try fails the same), while running
// out of file descriptors (53000) or failing storage (58030) may pass.
std::string SqliteOpenSqlstate(int code, int system_errno);

class SqliteStatementCache;

class SqliteDriver final : public Driver {
 public:
  // Opens (creating when absent) the database file at `path`.
  explicit SqliteDriver(std::string_view path);
  ~SqliteDriver() override;

  std::string_view Engine() const override { return "sqlite"; }
  std::string NullSafeEqual(std::string_view left,
                            std::string_view right) const override;
  std::unique_ptr<Statement> Prepare(std::string_view sql,
                                     std::span<const Value> params) override;
  int64_t Execute(std::string_view sql, std::span<const Value> params) override;
  int64_t Insert(std::string_view sql, std::span<const Value> params,
                 std::string_view key_column) override;
  std::optional<TableKey> KeyOf(std::string_view table) override;
  void Begin(TransactionKind kind) override;
  void Commit() override;
  void Rollback() override;
  void LockUntilTransactionEnds(int64_t /*key*/) override {}
  // CleanForReuse rolls back a transaction left open; false, too, while a
  // query's Statement is still alive. StillUsable: the file at the path
  // opened is still the one opened (same device and inode); an in-memory or
  // temporary database always is. One stat, no statement.
  bool CleanForReuse() noexcept override;
  bool StillUsable() noexcept override;

 protected:
  const CatalogueQueries& Catalogue() const override;

 private:
  struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
  };
  static std::optional<FileIdentity> IdentityOf(const std::string& path) noexcept;

  int64_t RunOne(sqlite3_stmt* stmt, std::string_view sql,
                 std::span<const Value> params);
  // Throws DatabaseError naming the file when `file`, or its -wal or -shm
  // companion, can't be written; closes the handle first.
  void RequireWritable(const std::string& file);

  SqliteHandle db_;
  // Shared with the statements handed out, which hold it weakly.
  std::shared_ptr<SqliteStatementCache> cache_;
  std::map<std::string, TableKey, std::less<>> keys_;
  std::string file_;                      // the database file's absolute path; "" in memory
  std::optional<FileIdentity> identity_;  // file_ as opened; unknown: never usable
};

}  // namespace quillmark::data

#endif  // QUILLMARK_DATA_SQLITE_SQLITE_DRIVER_H_

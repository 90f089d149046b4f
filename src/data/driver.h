// The driver interface: what an engine (SQLite, PostgreSQL) gives the
// Connection and Recordset. Callers above the data layer never see it.
#ifndef QUILLMARK_DATA_DRIVER_H_
#define QUILLMARK_DATA_DRIVER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// For callers that still reach RedactPassword through this header.
#include "data/redact_password.h"
#include "quillmark/value.h"

namespace quillmark::data {

// What the engine knows of one result column.
struct ColumnInfo {
  std::string name;          // as the result names it
  std::string table;         // base table, empty for an expression
  std::string origin;        // base column name, empty for an expression
  bool integer_affinity = false;  // integer column: text written is converted
};

// A table's primary key, as an updatable recordset needs it.
struct TableKey {
  std::string column;  // single-column integer key assigned on insert
  // No row can hold null there, so an order ending with it is total.
  bool never_null = false;
};

// A statement with bound parameters, executed and read forward. The result
// of a driver may be streamed (SQLite) or fetched whole (libpq); callers
// only step forward and may re-run it from the start with Rerun().
class Statement {
 public:
  virtual ~Statement() = default;
  virtual const std::vector<ColumnInfo>& Columns() = 0;
  // Advances to the next row; false past the last.
  virtual bool Step() = 0;
  // The current row's value of column i (null for SQL NULL). Throws
  // MisuseError for a column the result lacks or when there is no row.
  virtual Value Column(int i) = 0;
  // Runs the statement again from its first row, same parameters; the next
  // Step() gives the first row again.
  virtual void Rerun() = 0;
  // The same with other parameters (as many as before); they are kept for
  // later reruns. The columns stay those of the first run.
  virtual void Rerun(std::span<const Value> params) = 0;
};

// Statements that give one row when an object exists in the catalogue,
// letter case aside: a table (one parameter, its name), a table's column
// (two: the table's name and the column's) and an index (its name).
struct CatalogueQueries {
  std::string_view table;
  std::string_view column;
  std::string_view index;
};

enum class TransactionKind {
  kDeferred,   // reads first; may be upgraded to a write
  kImmediate,  // takes the write lock at once (BEGIN IMMEDIATE)
};

class Driver {
 public:
  virtual ~Driver() = default;
  // Short engine name: "sqlite" or "postgresql".
  virtual std::string_view Engine() const = 0;
  // A condition true when both sides are equal or both are null: SQLite's
  // "left IS right", PostgreSQL's "left IS NOT DISTINCT FROM right".
  virtual std::string NullSafeEqual(std::string_view left,
                                    std::string_view right) const = 0;
  // Prepares and starts a statement (a query's rows are read with Step).
  virtual std::unique_ptr<Statement> Prepare(std::string_view sql,
                                             std::span<const Value> params) = 0;
  // Runs a statement that returns no rows; the number of rows changed.
  virtual int64_t Execute(std::string_view sql,
                          std::span<const Value> params) = 0;
  // Runs an INSERT and returns the key the database assigned to the new row.
  // `sql` is an INSERT without a RETURNING clause; `key_column` names the key.
  virtual int64_t Insert(std::string_view sql, std::span<const Value> params,
                         std::string_view key_column) = 0;
  // The single-column primary key of a base table; nullopt when it has none.
  virtual std::optional<TableKey> KeyOf(std::string_view table) = 0;
  // True when the database holds a table of that name, letter case aside.
  bool HasTable(std::string_view table);
  // True when that table has a column of that name, letter case aside;
  // false when there is no such table.
  bool HasColumn(std::string_view table, std::string_view column);
  // True when the database holds an index of that name, letter case aside.
  bool HasIndex(std::string_view index);
  // Begin inside a transaction throws MisuseError.
  virtual void Begin(TransactionKind kind) = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  // Takes the lock named by `key` until the current transaction ends, so
  // transactions taking the same key, on any connection, run one after
  // another. Needs a transaction begun with kImmediate: SQLite's write lock
  // then serialises every writer already, and this does nothing there;
  // PostgreSQL takes an advisory lock on the key, and refuses (MisuseError)
  // outside a transaction, where the lock would end at once. Callers own
  // their keys.
  virtual void LockUntilTransactionEnds(int64_t key) = 0;

  // For the connection pool. CleanForReuse runs when a connection is handed
  // back: it rolls back a transaction left open and clears what the session
  // may have set, so the next request starts clean; false when that fails or
  // the connection has failed, and the pool then closes it. StillUsable runs
  // before an idle connection is handed out again: false when it went bad
  // while idle (the server ended it, or the database file at its path is no
  // longer the one it opened). Neither throws. A driver that can't tell is
  // never reused.
  virtual bool CleanForReuse() noexcept { return false; }
  virtual bool StillUsable() noexcept { return false; }

 protected:
  // This engine's look-ups for HasTable, HasColumn and HasIndex.
  virtual const CatalogueQueries& Catalogue() const = 0;
};

// Opens the driver for a connection string ("sqlite:PATH", later
// "postgresql://…"). Throws DatabaseError listing the accepted forms for any
// other string, or the engine's error when opening fails.
std::unique_ptr<Driver> OpenDriver(std::string_view connection_string);

// The file a "sqlite:PATH" connection string names (PATH as written, maybe
// empty); nullopt for a string of another engine.
std::optional<std::string> SqliteFileOf(std::string_view connection_string);

}  // namespace quillmark::data

#endif  // QUILLMARK_DATA_DRIVER_H_

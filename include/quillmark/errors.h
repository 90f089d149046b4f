// The errors that end a page-method call. Hosts map them to responses in
// exactly one place; page routines never catch them.
#ifndef QUILLMARK_ERRORS_H_
#define QUILLMARK_ERRORS_H_

#include <stdexcept>
#include <string>
#include <utility>

namespace quillmark {

// Every error of the system derives from Error. The destructors are defined
// out of line in the runtime library so that each type has one type_info,
// which keeps catch clauses working across the dynamically loaded module.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message);
  ~Error() override;
};

// A request, session or stored value that does not convert; names the key
// and the value.
class ConversionError : public Error {
 public:
  ConversionError(const std::string& key, const std::string& value);
  ~ConversionError() override;
  const std::string& key() const { return key_; }
  const std::string& value() const { return value_; }

 private:
  std::string key_;
  std::string value_;
};

// A failing database operation: the driver's message and the statement.
// That includes a statement text the database refuses (its syntax, its
// parameters, several statements where one belongs), as the engine would.
class DatabaseError : public Error {
 public:
  DatabaseError(const std::string& message, const std::string& statement,
                std::string sqlstate = {});
  ~DatabaseError() override;
  const std::string& driver_message() const { return driver_message_; }
  const std::string& statement() const { return statement_; }
  // Five-character SQLSTATE where the engine reports one, else empty. The
  // embedded engine reports the integrity classes (23xxx) and the kinds
  // IsUnavailable names.
  const std::string& sqlstate() const { return sqlstate_; }
  // A unique index or primary key refused the row (SQLSTATE 23505).
  bool IsUniqueViolation() const { return sqlstate_ == "23505"; }
  // A CHECK constraint refused the row (SQLSTATE 23514).
  bool IsCheckViolation() const { return sqlstate_ == "23514"; }
  // The database can't serve now, through no fault of the statement: it
  // can't be reached or opened (08xxx), it is out of room or connections
  // (53xxx), shutting down or starting (57P01-57P03), a lock or a busy file
  // wasn't free in time (55P03), or its storage failed (58xxx). A later try
  // may succeed.
  bool IsUnavailable() const;

 private:
  std::string driver_message_;
  std::string statement_;
  std::string sqlstate_;
};

// An integer column refused a value that holds no whole number it can keep
// (SQLSTATE 22P02): a mistake in what was typed, never the database's state.
class ColumnValueError : public DatabaseError {
 public:
  ColumnValueError(const std::string& message, const std::string& statement, std::string column)
      : DatabaseError(message, statement, "22P02"), column_(std::move(column)) {}
  ~ColumnValueError() override;
  // The column's name, as the statement's rows give it.
  const std::string& column() const { return column_; }

 private:
  std::string column_;
};

// An optimistic update found its row gone or changed since it was read.
class ConflictError : public DatabaseError {
 public:
  using DatabaseError::DatabaseError;
  ~ConflictError() override;
};

// The data layer used against its contract, which the caller could have
// known without asking the database: a call in the wrong state (a
// connection or recordset that is not open, a second Open or Commit, a
// transaction inside another, a lock outside one), an argument it cannot
// take (a field name or position the rows lack, a page size below 1, paging
// a forward-only recordset, writing a read-only one), or a row read,
// written or moved past while Eof() says there is none. A programming
// error, never the database's: hosts answer it as any unexpected failure.
// `message` says what was misused; the statement, where one is at hand,
// follows it in what().
class MisuseError : public Error {
 public:
  explicit MisuseError(const std::string& message, const std::string& statement = {});
  ~MisuseError() override;
  const std::string& message() const { return message_; }
  const std::string& statement() const { return statement_; }

 private:
  std::string message_;
  std::string statement_;
};

// A new row would need an id beyond 32767, the largest every page can
// address: the table has handed out all its ids (they are never reused).
// Nothing was stored.
class IdsExhaustedError : public Error {
 public:
  explicit IdsExhaustedError(const std::string& table);
  ~IdsExhaustedError() override;
  const std::string& table() const { return table_; }

 private:
  std::string table_;
};

// A page object (request, session, response) or a registered class that is
// not there.
class MissingObjectError : public Error {
 public:
  explicit MissingObjectError(const std::string& message);
  ~MissingObjectError() override;
};

}  // namespace quillmark

#endif  // QUILLMARK_ERRORS_H_

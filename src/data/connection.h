// Connection: one open database for the duration of a page-method call.
// The driver comes from the connection pool (data/connection_pool.h) and
// goes back to it at Close; inside a SharedConnectionScope, connections on
// one connection string share one driver.
#ifndef QUILLMARK_DATA_CONNECTION_H_
#define QUILLMARK_DATA_CONNECTION_H_

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "data/connection_pool.h"
#include "data/driver.h"
#include "quillmark/value.h"

namespace quillmark::data {

class Recordset;

class Connection {
 public:
  Connection();
  ~Connection();
  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens "sqlite:PATH" (or another accepted form). Throws DatabaseError;
  // MisuseError when the connection is open already.
  void Open(std::string_view connection_string);
  bool IsOpen() const { return driver_ != nullptr; }
  // Runs a statement that returns no rows; the number of rows it changed.
  int64_t Execute(std::string_view sql, std::span<const Value> params = {});
  int64_t Execute(std::string_view sql, std::initializer_list<Value> params) {
    return Execute(sql, std::span<const Value>(params.begin(), params.size()));
  }
  // Runs a query: forward-only, read-only rows.
  Recordset Query(std::string_view sql, std::span<const Value> params = {});
  Recordset Query(std::string_view sql, std::initializer_list<Value> params);
  void Close();

  // The open driver. Throws MisuseError when the connection is not open, as
  // Execute and Query do.
  Driver& driver();

 private:
  friend class Transaction;
  friend class SharedTransaction;

  // The open driver, as driver() refuses a closed connection.
  const std::shared_ptr<PooledDriver>& pooled();

  std::shared_ptr<PooledDriver> driver_;
};

// Begins in its constructor, commits explicitly, and rolls back in a
// destructor that never throws when Commit was not reached. A second Commit
// throws MisuseError. Begun inside another Transaction it throws
// MisuseError; begun inside a SharedTransaction on the same driver it joins
// it instead (see there).
class Transaction {
 public:
  explicit Transaction(Connection& conn,
                       TransactionKind kind = TransactionKind::kImmediate);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void Commit();

 private:
  Connection& conn_;
  // Set when it joined a SharedTransaction: the driver it holds a savepoint
  // on, kept even should its connection close first.
  std::shared_ptr<PooledDriver> joined_;
  std::string savepoint_;
  bool done_ = false;
};

// A write transaction that the Transactions begun inside it, on any
// connection sharing its driver (a SharedConnectionScope's), join instead
// of beginning their own. Each of those becomes a savepoint: its Commit
// keeps its work for this transaction's commit, and ending without one
// undoes just its own work, as it would have alone. Locks taken inside
// (Driver::LockUntilTransactionEnds) are held until this one ends. So a
// caller can take a lock and check a rule, then run code that writes in
// its own transactions, and the rule still holds when it commits.
//
// Begins an immediate transaction in its constructor (MisuseError inside
// a transaction or on a closed connection); commits explicitly, and rolls
// back in a destructor that never throws. Commit while a joined
// Transaction is still open throws MisuseError. Doesn't nest.
class SharedTransaction {
 public:
  explicit SharedTransaction(Connection& conn);
  ~SharedTransaction();
  SharedTransaction(const SharedTransaction&) = delete;
  SharedTransaction& operator=(const SharedTransaction&) = delete;
  void Commit();

 private:
  std::shared_ptr<PooledDriver> driver_;
  bool done_ = false;
};

}  // namespace quillmark::data

#endif  // QUILLMARK_DATA_CONNECTION_H_

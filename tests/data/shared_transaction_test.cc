// SharedTransaction: the Transactions begun inside it on connections of one
// request's scope join it as savepoints, so a rule checked under its lock
// still holds when the code it wraps commits.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "data/connection.h"
#include "data/connection_pool.h"
#include "quillmark/errors.h"
#include "testing/test_support.h"

namespace quillmark::data {
namespace {

using quillmark::testing::TestDatabase;

class SharedTransactionTest : public ::testing::Test {
 protected:
  SharedTransactionTest() {
    door_.Open(db_.url());
    page_.Open(db_.url());
  }

  void Insert(Connection& conn, const std::string& name) {
    conn.Execute("insert into branch (branch_name) values (?)", {Value(name)});
  }
  // What a connection outside the request sees: committed rows only.
  std::string Committed() {
    return db_.Joined("select branch_name from branch order by branch_id");
  }

  TestDatabase db_;  // its connection was opened before the scope: an outsider
  SharedConnectionScope scope_;
  Connection door_;  // the web door's connection
  Connection page_;  // the page's own, on the same driver
};

TEST_F(SharedTransactionTest, AJoinedCommitWaitsForTheSharedOne) {
  SharedTransaction shared(door_);
  Insert(door_, "checked");
  {
    Transaction joined(page_);
    Insert(page_, "saved");
    joined.Commit();
    EXPECT_THROW(joined.Commit(), MisuseError);
  }
  EXPECT_EQ(Committed(), "");
  shared.Commit();
  EXPECT_EQ(Committed(), "checked,saved");
  // The driver is its own again: a Transaction begins and commits alone.
  Transaction alone(page_);
  Insert(page_, "later");
  alone.Commit();
  EXPECT_EQ(Committed(), "checked,saved,later");
}

TEST_F(SharedTransactionTest, AJoinedOneEndedWithoutCommitUndoesOnlyItsOwnWork) {
  SharedTransaction shared(door_);
  Insert(door_, "checked");
  {
    Transaction first(page_);
    Insert(page_, "undone");
  }
  // The savepoint's name is free again, and joins may nest.
  {
    Transaction second(page_);
    Insert(page_, "kept");
    {
      Transaction inner(page_);
      Insert(page_, "inner undone");
    }
    second.Commit();
  }
  shared.Commit();
  EXPECT_EQ(Committed(), "checked,kept");
}

TEST_F(SharedTransactionTest, EndingTheSharedOneUndoesWhatJoinedOnesCommitted) {
  {
    SharedTransaction shared(door_);
    Transaction joined(page_);
    Insert(page_, "saved");
    joined.Commit();
  }
  EXPECT_EQ(Committed(), "");
  Transaction alone(door_);
  alone.Commit();
}

TEST_F(SharedTransactionTest, ItCannotCommitWhileAJoinedOneIsOpen) {
  std::optional<SharedTransaction> shared(std::in_place, door_);
  {
    Transaction joined(page_);
    Insert(page_, "saved");
    EXPECT_THROW(shared->Commit(), MisuseError);
    joined.Commit();
  }
  shared->Commit();
  EXPECT_EQ(Committed(), "saved");
}

// On PostgreSQL a failed statement spoils the whole transaction until it
// rolls back to a savepoint; the joined one's end must do just that.
TEST_F(SharedTransactionTest, AFailedStatementInAJoinedOneLeavesTheSharedOneUsable) {
  SharedTransaction shared(door_);
  Insert(door_, "checked");
  try {
    Transaction joined(page_);
    Insert(page_, "undone");
    page_.Execute("insert into nowhere values (1)");
    joined.Commit();
  } catch (const DatabaseError&) {
  }
  Insert(door_, "after");
  shared.Commit();
  EXPECT_EQ(Committed(), "checked,after");
}

TEST_F(SharedTransactionTest, ASharedOneIsRefusedInsideAnotherTransaction) {
  Transaction plain(door_);
  EXPECT_THROW(SharedTransaction inside(page_), MisuseError);
  plain.Commit();
}

}  // namespace
}  // namespace quillmark::data

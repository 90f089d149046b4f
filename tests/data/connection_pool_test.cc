// The connection pool on both engines: what goes back is clean, what comes
// out still works, and a scope's connections share one driver.
#include "data/connection_pool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "data/connection.h"
#include "data/recordset.h"
#include "quillmark/errors.h"
#include "testing/test_support.h"

namespace quillmark::data {
namespace {

using quillmark::testing::TestDatabase;

class ConnectionPoolTest : public ::testing::Test {
 protected:
  void SetUp() override { ConfigurePool({.max_idle = 2}); }
  void TearDown() override {
    ConfigurePool({});  // off again: other tests in this program expect Close to close
    CloseIdleConnections();
  }

  std::string Count(Connection& conn) {
    return conn.Query("select count(*) from branch").Field(0).ToText();
  }

  TestDatabase db_;
};

// A page that failed halfway left its transaction open: the next user of
// the same connection sees only what was committed, and can begin anew.
TEST_F(ConnectionPoolTest, AConnectionHandedBackMidTransactionComesOutRolledBack) {
  const std::string before = db_.Scalar("select count(*) from branch");
  Driver* first = nullptr;
  {
    Connection conn;
    conn.Open(db_.url());
    first = &conn.driver();
    conn.driver().Begin(TransactionKind::kImmediate);
    conn.Execute("insert into branch (branch_name) values ('uncommitted')");
  }  // destroyed without Commit or Rollback, as a failure would leave it
  ASSERT_EQ(PoolConnections(db_.url()).idle, 1u);
  Connection next;
  next.Open(db_.url());
  EXPECT_EQ(&next.driver(), first) << "not the pooled connection";
  EXPECT_EQ(Count(next), before);
  Transaction write(next);
  next.Execute("insert into branch (branch_name) values ('committed')");
  write.Commit();
  EXPECT_EQ(db_.Scalar("select count(*) from branch"), std::to_string(std::stoi(before) + 1));
}

TEST_F(ConnectionPoolTest, APostgresSessionLeavesNothingSetForTheNext) {
  if (!db_.on_postgres()) GTEST_SKIP() << "PostgreSQL's session state";
  {
    Connection conn;
    conn.Open(db_.url());
    conn.Execute("set statement_timeout = 4321");
    conn.Execute("create temporary table scratch (x int)");
    conn.Execute("select pg_advisory_lock(77)");
  }
  Connection next;
  next.Open(db_.url());
  EXPECT_EQ(PoolConnections(db_.url()).idle, 0u) << "not the pooled connection";
  EXPECT_EQ(next.Query("show statement_timeout").Field(0).ToText(), "0");
  EXPECT_EQ(next.Query("select count(*) from pg_tables where tablename = 'scratch'")
                .Field(0)
                .ToText(),
            "0");
  EXPECT_EQ(next.Query("select count(*) from pg_locks where locktype = 'advisory' and objid = 77")
                .Field(0)
                .ToText(),
            "0");
}

// A restart ends every session; the pool notices an idle one is gone
// before handing it out, and the request gets a new one.
TEST_F(ConnectionPoolTest, AnIdleConnectionTheServerEndedIsNotHandedOut) {
  if (!db_.on_postgres()) GTEST_SKIP() << "PostgreSQL's sessions";
  {
    Connection conn;
    conn.Open(db_.url());
  }
  ASSERT_EQ(PoolConnections(db_.url()).idle, 1u);
  const std::string others =
      "select count(*) from pg_stat_activity where datname = current_database() "
      "and pid <> pg_backend_pid()";
  db_.Exec("select pg_terminate_backend(pid) from pg_stat_activity "
           "where datname = current_database() and pid <> pg_backend_pid()");
  // A bound on the wait for the server, not a measure.
  for (int i = 0; i < 500 && db_.Scalar(others) != "0"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Connection next;
  next.Open(db_.url());
  EXPECT_EQ(Count(next), db_.Scalar("select count(*) from branch"));
}

TEST_F(ConnectionPoolTest, ConnectionsInOneScopeShareOneDriverUntilItEnds) {
  Driver* shared = nullptr;
  {
    SharedConnectionScope scope;
    Connection a;
    a.Open(db_.url());
    {
      Connection b;
      b.Open(db_.url());
      EXPECT_EQ(&a.driver(), &b.driver());
      shared = &b.driver();
    }
    a.Close();
    Connection c;  // opened after every other one closed: still the scope's
    c.Open(db_.url());
    EXPECT_EQ(&c.driver(), shared);
    EXPECT_EQ(PoolConnections(db_.url()).idle, 0u);
  }
  EXPECT_EQ(PoolConnections(db_.url()).idle, 1u);
  // Outside a scope, two open at once are two connections.
  Connection a;
  a.Open(db_.url());
  Connection b;
  b.Open(db_.url());
  EXPECT_NE(&a.driver(), &b.driver());
}

TEST_F(ConnectionPoolTest, KeepsAtMostItsSizeAndClosesWhatIdlesTooLong) {
  {
    Connection a, b, c;
    for (Connection* conn : {&a, &b, &c}) conn->Open(db_.url());
  }
  EXPECT_EQ(PoolConnections(db_.url()).idle, 2u);
  ConfigurePool({.max_idle = 1});
  EXPECT_EQ(PoolConnections(db_.url()).idle, 1u);
  ConfigurePool({.max_idle = 1, .idle_timeout = std::chrono::milliseconds(20)});
  // A bound on the reaper's wait, not a measure.
  for (int i = 0; i < 500 && PoolConnections(db_.url()).idle != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(PoolConnections(db_.url()).idle, 0u);
  ConfigurePool({});
  {
    Connection unpooled;
    unpooled.Open(db_.url());
  }
  EXPECT_EQ(PoolConnections(db_.url()).idle, 0u);
}

// The reaper ends with pooling: turning it off returns at once, however
// long the reaper would sleep (a stop that waited on that would hang here
// for a quarter of an hour), and turning it on again starts a new one.
TEST_F(ConnectionPoolTest, TurningPoolingOffEndsTheReaperAtOnce) {
  for (int round = 0; round < 2; ++round) {
    ConfigurePool({.max_idle = 1, .idle_timeout = std::chrono::hours(1)});
    {
      Connection conn;
      conn.Open(db_.url());
    }
    EXPECT_EQ(PoolConnections(db_.url()).idle, 1u) << round;
    ConfigurePool({});
    EXPECT_EQ(PoolConnections(db_.url()).idle, 0u) << round;
  }
}

}  // namespace
}  // namespace quillmark::data

// What is particular to PostgreSQL: result metadata, value kinds, errors
// with their SQLSTATE, transactions, the lock held until a transaction ends
// and the connection string's password. The data suite as a whole runs on
// PostgreSQL too (tests named "pg.…"); this file covers what it cannot.
#include "data/postgres/postgres_driver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "data/connection.h"
#include "data/postgres/postgres_dialect.h"
#include "data/recordset.h"
#include "quillmark/errors.h"
#include "testing/test_support.h"

namespace quillmark::data {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using quillmark::testing::TestDatabase;
using quillmark::testing::TestingOnPostgres;

class PostgresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TestingOnPostgres()) GTEST_SKIP() << "needs a PostgreSQL server (QUILLMARK_TEST_PG_URL)";
    db_ = std::make_unique<TestDatabase>();
  }
  Driver& driver() { return db_->conn().driver(); }

  std::unique_ptr<TestDatabase> db_;
};

DatabaseError ErrorOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const ConflictError&) {
    throw;
  } catch (const DatabaseError& e) {
    return e;
  }
  ADD_FAILURE() << "no DatabaseError";
  return DatabaseError("", "");
}

TEST_F(PostgresTest, ResultColumnsNameTheirBaseTableAndColumn) {
  auto stmt = driver().Prepare(
      "select class_id, class_name as label, class_order + 1 as next, b.branch_name "
      "from jwclass left join branch b on b.branch_id = jwclass.branch_id",
      {});
  const std::vector<ColumnInfo>& cols = stmt->Columns();
  ASSERT_EQ(cols.size(), 4u);
  EXPECT_EQ(cols[0].name, "class_id");
  EXPECT_EQ(cols[0].table, "jwclass");
  EXPECT_EQ(cols[0].origin, "class_id");
  EXPECT_TRUE(cols[0].integer_affinity);
  EXPECT_EQ(cols[1].name, "label");
  EXPECT_EQ(cols[1].table, "jwclass");
  EXPECT_EQ(cols[1].origin, "class_name");
  EXPECT_FALSE(cols[1].integer_affinity);
  // An expression has no base column, but its type still counts.
  EXPECT_EQ(cols[2].table, "");
  EXPECT_EQ(cols[2].origin, "");
  EXPECT_TRUE(cols[2].integer_affinity);
  EXPECT_EQ(cols[3].table, "branch");  // through an alias
  EXPECT_EQ(cols[3].origin, "branch_name");
}

TEST_F(PostgresTest, QqAndMsnKeepTheirCaseAndAreFoundWithoutRegardToIt) {
  db_->Exec("insert into ywusers (user_name, \"QQ\") values ('a', '10001')");
  Recordset rs;
  rs.Open("select * from ywusers", db_->conn(), CursorType::kKeyset, LockType::kOptimistic);
  auto stmt = driver().Prepare("select * from ywusers", {});
  const std::vector<ColumnInfo>& cols = stmt->Columns();
  EXPECT_EQ(cols[11].name, "QQ");
  EXPECT_EQ(cols[12].origin, "MSN");
  EXPECT_EQ(rs.Field("qq").ToText(), "10001");
  rs.SetField("msn", Value("a@example.org"));  // null before: compared null-safely
  rs.SetField("QQ", Value("10002"));
  rs.Update();
  EXPECT_EQ(db_->Scalar("select \"QQ\" || ' ' || \"MSN\" from ywusers"), "10002 a@example.org");
}

TEST_F(PostgresTest, ColumnValuesKeepTheirKinds) {
  auto stmt = driver().Prepare(
      "select 1::int2, 2::int4, 3000000000::int8, true, false, 1.5::float4, 2.25::float8, "
      "3.5::numeric, 'x'::text, null::int4, null::text, '2024-01-02'::date, 'é'::varchar",
      {});
  ASSERT_TRUE(stmt->Step());
  EXPECT_EQ(stmt->Column(0).kind(), Value::Kind::kInteger);
  EXPECT_EQ(stmt->Column(1).integer(), 2);
  EXPECT_EQ(stmt->Column(2).integer(), 3000000000);
  EXPECT_TRUE(stmt->Column(3).boolean());
  EXPECT_FALSE(stmt->Column(4).boolean());
  EXPECT_EQ(stmt->Column(5).dbl(), 1.5);
  EXPECT_EQ(stmt->Column(6).dbl(), 2.25);
  EXPECT_EQ(stmt->Column(7).dbl(), 3.5);
  EXPECT_EQ(stmt->Column(8).text(), "x");
  EXPECT_TRUE(stmt->Column(9).IsNull());
  EXPECT_TRUE(stmt->Column(10).IsNull());
  EXPECT_EQ(stmt->Column(11).text(), "2024-01-02");
  EXPECT_EQ(stmt->Column(12).text(), "é");
  EXPECT_FALSE(stmt->Step());
}

TEST_F(PostgresTest, ParametersRoundTripAndEmptyIsNull) {
  const Value params[] = {Value(int64_t{9007199254740993}), Value(0.1), Value(true),
                          Value("中文 'quoted'"), Value(), Value::Null()};
  auto stmt = driver().Prepare(
      "select $1::int8, $2::float8, $3::bool, $4::text, $5::text is null, $6::int4 is null",
      params);
  ASSERT_TRUE(stmt->Step());
  EXPECT_EQ(stmt->Column(0).integer(), 9007199254740993);
  EXPECT_EQ(stmt->Column(1).dbl(), 0.1);
  EXPECT_TRUE(stmt->Column(2).boolean());
  EXPECT_EQ(stmt->Column(3).text(), "中文 'quoted'");
  EXPECT_TRUE(stmt->Column(4).boolean());
  EXPECT_TRUE(stmt->Column(5).boolean());
}

TEST_F(PostgresTest, ClientEncodingIsUtf8WhateverTheUrlAsks) {
  Connection conn;
  conn.Open(db_->url() + (db_->url().find('?') == std::string::npos ? "?" : "&") +
            "client_encoding=LATIN1");
  Recordset rs = conn.Query("show client_encoding");
  EXPECT_EQ(rs.Field(0).ToText(), "UTF8");
}

TEST_F(PostgresTest, TextHoldingANulIsRefusedNotCut) {
  const Value text(std::string("before\0after", 12));
  const DatabaseError e = ErrorOf([&] {
    db_->conn().Execute("insert into branch (branch_name) values ($1)", {text});
  });
  EXPECT_THAT(e.what(), HasSubstr("NUL"));
  EXPECT_EQ(e.sqlstate(), "22021");
  EXPECT_EQ(db_->Scalar("select count(*) from branch"), "0");
}

TEST_F(PostgresTest, ErrorsCarryTheSqlstateAndTheStatement) {
  db_->Exec("insert into ywusers (user_name) values ('taken')");
  const struct {
    std::string sql;
    std::string sqlstate;
  } cases[] = {
      {"select * from nowhere", "42P01"},
      {"selec 1", "42601"},
      {"select 1/0", "22012"},
      {"insert into ywusers (user_name) values ('taken')", "23505"},
      {"insert into branch (branch_order) values ('x')", "22P02"},
      {"insert into jwclass (class_name) values ('no order')", "23502"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    const DatabaseError e = ErrorOf([&] { db_->conn().Execute(c.sql); });
    EXPECT_EQ(e.sqlstate(), c.sqlstate);
    EXPECT_EQ(e.statement(), c.sql);
    EXPECT_FALSE(std::string(e.driver_message()).empty());
    // The same through a query.
    EXPECT_EQ(ErrorOf([&] { db_->conn().Query(c.sql); }).sqlstate(), c.sqlstate);
  }
  EXPECT_THAT(ErrorOf([&] {
                db_->conn().Execute("insert into ywusers (user_name) values ('taken')");
              }).what(),
              HasSubstr("(user_name)=(taken)"));
}

TEST_F(PostgresTest, InsertReturnsTheAssignedKeyAndKeyOfFindsIntegerKeys) {
  const Value name("first");
  EXPECT_EQ(driver().Insert("insert into branch (branch_name) values ($1)",
                            std::span<const Value>(&name, 1), "branch_id"),
            1);
  EXPECT_EQ(driver().Insert("insert into branch DEFAULT VALUES", {}, "branch_id"), 2);
  db_->Exec(
      "create table keyed_by_text (code text primary key, n integer);"
      "create table keyed_twice (a integer, b integer, primary key (a, b));"
      "create table \"MixedCase\" (\"Id\" bigint generated always as identity primary key)");
  ASSERT_TRUE(driver().KeyOf("ywusers"));
  EXPECT_EQ(driver().KeyOf("ywusers")->column, "user_id");
  EXPECT_EQ(driver().KeyOf("MixedCase")->column, "Id");
  EXPECT_FALSE(driver().KeyOf("keyed_by_text"));
  EXPECT_FALSE(driver().KeyOf("keyed_twice"));
  EXPECT_FALSE(driver().KeyOf("nowhere"));
  EXPECT_EQ(driver().Insert("insert into \"MixedCase\" DEFAULT VALUES", {}, "Id"), 1);
}

TEST_F(PostgresTest, CommitAfterAFailedStatementIsAnErrorAndStoresNothing) {
  {
    Transaction tx(db_->conn());
    db_->Exec("insert into branch (branch_name) values ('lost')");
    EXPECT_THROW(db_->Exec("insert into nowhere values (1)"), DatabaseError);
    const DatabaseError e = ErrorOf([&] { tx.Commit(); });
    EXPECT_EQ(e.sqlstate(), "25P02");
    EXPECT_THAT(e.what(), HasSubstr("rolled back"));
  }
  EXPECT_EQ(db_->Scalar("select count(*) from branch"), "0");
  // The connection is usable again.
  Transaction tx(db_->conn());
  db_->Exec("insert into branch (branch_name) values ('kept')");
  tx.Commit();
  EXPECT_EQ(db_->Scalar("select count(*) from branch"), "1");
}

TEST_F(PostgresTest, TransactionMisuseFailsInsteadOfWarning) {
  EXPECT_THROW(driver().LockUntilTransactionEnds(1), MisuseError);  // would end at once
  EXPECT_THROW(driver().Commit(), MisuseError);
  driver().Rollback();  // nothing to roll back: no error
  driver().Begin(TransactionKind::kImmediate);
  EXPECT_THROW(driver().Begin(TransactionKind::kDeferred), MisuseError);
  driver().Rollback();
}

// How many connections wait for an advisory lock in this database.
int AdvisoryWaiters(TestDatabase& db) {
  return std::stoi(db.Scalar(
      "select count(*) from pg_locks l join pg_database d on d.oid = l.database "
      "where l.locktype = 'advisory' and not l.granted and d.datname = current_database()"));
}

TEST_F(PostgresTest, LockUntilTransactionEndsSerialisesTwoConnections) {
  constexpr int64_t kKey = 0x51'4D'54'45'53'54'4C'4B;  // "QMTESTLK"
  Connection first;
  first.Open(db_->url());
  auto tx = std::make_unique<Transaction>(first);
  first.driver().LockUntilTransactionEnds(kKey);

  std::atomic<bool> second_locked{false};
  std::string second_error;
  std::thread second([&] {
    try {
      Connection conn;
      conn.Open(db_->url());
      Transaction tx2(conn);
      conn.driver().LockUntilTransactionEnds(kKey);
      second_locked = true;
      tx2.Commit();
    } catch (const std::exception& e) {
      second_error = e.what();
    }
  });
  // Wait (bounded) until the second writer is seen queued behind the first.
  int waiters = 0;
  for (int i = 0; i < 500 && (waiters = AdvisoryWaiters(*db_)) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(waiters, 1);
  EXPECT_FALSE(second_locked);
  tx->Commit();
  second.join();
  EXPECT_EQ(second_error, "");
  EXPECT_TRUE(second_locked);

  // The lock is the one named by the key; a transaction that rolls back (its
  // destructor) lets go of it too.
  const std::string try_lock = "select pg_try_advisory_xact_lock(" + std::to_string(kKey) + ")";
  Connection third;
  third.Open(db_->url());
  tx = std::make_unique<Transaction>(first);
  first.driver().LockUntilTransactionEnds(kKey);
  {
    Transaction tx3(third);
    EXPECT_EQ(third.Query(try_lock).Field(0).ToText(), "False");
  }
  tx.reset();
  Transaction tx3(third);
  EXPECT_EQ(third.Query(try_lock).Field(0).ToText(), "True");
}

// A role that signs in by password (the test cluster checks passwords for
// it); connecting as it with a wrong one must not repeat that password.
TEST_F(PostgresTest, AWrongPasswordIsNotEchoed) {
  const std::string role = "quillmark_password_check";
  try {
    db_->Exec("create role " + role + " login");
  } catch (const DatabaseError&) {
    // Another test program made it first; the role is the cluster's.
  }
  db_->Exec("alter role " + role + " password 'the-right-one'");
  const std::string secret = "Wr0ng-Xyzzy-Secret";
  const std::string url = db_->url() + (db_->url().find('?') == std::string::npos ? "?" : "&") +
                          "user=" + role + "&password=" + secret;
  Connection conn;
  try {
    conn.Open(url);
  } catch (const DatabaseError& e) {
    EXPECT_THAT(e.what(), AllOf(HasSubstr("password authentication failed"),
                                Not(HasSubstr("Xyzzy")), Not(HasSubstr(url))));
    EXPECT_EQ(e.statement(), "");
    return;
  }
  GTEST_SKIP() << "this server does not check passwords for " << role;
}

// Without a server: a malformed or unreachable URL's message keeps the
// password out too, whatever libpq quotes back.
TEST(PostgresConnectTest, FailuresBeforeTheServerDoNotEchoThePassword) {
  for (const std::string url :
       {"postgresql://admin:Xyzzy%zzSecret@localhost/site",
        "postgres://admin:Xyzzy%41Secret@/site?host=/nonexistent-quillmark-socket-dir",
        "POSTGRESQL:///site?host=/nonexistent-quillmark-socket-dir&password=Xyzzy%20Secret",
        "postgresql://admin:Xyzzy@Secret@/site?host=/nonexistent-quillmark-socket-dir",
        "postgresql:///site?host=/nonexistent&password=Xyzzy&bogus_option=1"}) {
    SCOPED_TRACE(url);
    Connection conn;
    try {
      conn.Open(url);
      ADD_FAILURE() << "opened";
    } catch (const DatabaseError& e) {
      EXPECT_THAT(e.what(), AllOf(Not(HasSubstr("Xyzzy")), Not(HasSubstr("Secret"))));
      // It reached libpq, rather than being refused as an unknown form.
      EXPECT_THAT(e.what(), AllOf(Not(HasSubstr("accepted forms")), Not(HasSubstr("not built"))));
    }
  }
}

TEST(PostgresDialectTest, KnownFragmentsAreAdaptedOnceAndNothingElse) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"update jwclass set class_child=class_id,class_path='0'",
       "update jwclass set class_child=class_id::text,class_path='0'"},
      {"select * from ywusers order by user_order desc,user_branch",
       "select * from ywusers order by user_order desc nulls last,user_branch"},
      {"select ywusers.*,branch.branch_name from ywusers left join branch on "
       "ywusers.user_branch=branch.branch_id order by ywusers.user_order desc,"
       "ywusers.user_branch,ywusers.user_id",
       "select ywusers.*,branch.branch_name from ywusers left join branch on "
       "ywusers.user_branch=branch.branch_id order by ywusers.user_order desc nulls last,"
       "ywusers.user_branch nulls first,ywusers.user_id"},
      {"select * from branch order by branch_order desc",
       "select * from branch order by branch_order desc nulls last"},
      // Not the known fragments: left alone.
      {"select * from branch order by branch_order descending", ""},
      {"select * from ywusers order by user_order", ""},
      {"select class_id from jwclass order by class_order desc", ""},
      {"update jwclass set class_child=class_idx,class_path='0'", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const std::string expected = c.out.empty() ? c.in : c.out;
    EXPECT_EQ(AdaptForPostgres(c.in), expected);
    EXPECT_EQ(AdaptForPostgres(expected), expected);
  }
}

TEST(PostgresDialectTest, ParametersAreNumberedOutsideQuotesAndComments) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"select 1", "select 1"},
      {"select * from jwclass where class_id=?", "select * from jwclass where class_id=$1"},
      {"values (?,?),(?,?)", "values ($1,$2),($3,$4)"},
      {"insert into t (a, b) values (?, '?')", "insert into t (a, b) values ($1, '?')"},
      // A doubled quote stays inside its literal.
      {"select 'it''s ?', ?", "select 'it''s ?', $1"},
      {"select \"odd?name\" from t where x = ?", "select \"odd?name\" from t where x = $1"},
      {"select ? -- why?\n, ?", "select $1 -- why?\n, $2"},
      {"select ? /* what ? */ + ?", "select $1 /* what ? */ + $2"},
      // An unterminated literal or comment keeps the rest as it stands.
      {"select ?, 'open ?", "select $1, 'open ?"},
      {"select ? /* open ?", "select $1 /* open ?"},
      {"?", "$1"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(AdaptForPostgres(c.in), c.out);
    EXPECT_EQ(AdaptForPostgres(c.out), c.out);
  }
  // Numbering and a known fragment in one statement.
  EXPECT_EQ(AdaptForPostgres("select * from branch where branch_id=? order by branch_order desc"),
            "select * from branch where branch_id=$1 order by branch_order desc nulls last");
}

// The adapted statements give on PostgreSQL what the plain ones give on the
// embedded engine; this runs on both.
TEST(DialectStatementsTest, NullOrdersLastWhenDescendingAndKeysCopyIntoText) {
  TestDatabase db;
  db.Exec(
      "insert into ywusers (user_name, user_order, user_branch) values "
      "('five', 5, 0), ('none', null, 0), ('three', 3, 1), ('three-b', 3, 0)");
  Recordset rs = db.conn().Query("select user_name from ywusers order by user_order desc,user_branch");
  std::string names;
  for (; !rs.Eof(); rs.MoveNext()) names += rs.Field("user_name").ToText() + " ";
  EXPECT_EQ(names, "five three-b three none ");

  db.Exec(
      "insert into jwclass (class_id, class_name, class_order, isshow, branch_id, parent_id, "
      "class_path, class_child) values (7, 'c', 0, true, 0, 0, 'x', 'y')");
  db.conn().Execute("update jwclass set class_child=class_id,class_path='0'");
  EXPECT_EQ(db.Scalar("select class_path || '|' || class_child from jwclass"), "0|7");
}

}  // namespace
}  // namespace quillmark::data

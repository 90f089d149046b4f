#include "data/connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "data/recordset.h"
#include "quillmark/errors.h"
#include "testing/test_support.h"

namespace quillmark::data {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using quillmark::testing::TempDir;
using quillmark::testing::TestDatabase;

std::string OpenError(const std::string& connection_string) {
  Connection conn;
  try {
    conn.Open(connection_string);
  } catch (const DatabaseError& e) {
    EXPECT_FALSE(conn.IsOpen());
    return e.what();
  }
  ADD_FAILURE() << "opened " << connection_string;
  return "";
}

TEST(ConnectionOpenTest, UnknownFormsListTheAcceptedOnesAndHideThePassword) {
  for (const std::string cs : {"engine=other;file=site.db;password=hunter2",
                               "other://u:hunter2@h/db", "", "sqlite", "sqlite:"}) {
    SCOPED_TRACE(cs);
    const std::string message = OpenError(cs);
    EXPECT_THAT(message, AllOf(HasSubstr("\"sqlite:PATH\""), HasSubstr("postgresql://"),
                               Not(HasSubstr("hunter2"))));
  }
  EXPECT_THAT(OpenError("other://u:hunter2@h/db"), HasSubstr("\"other\""));
}

TEST(ConnectionOpenTest, PostgresUrlsReachTheDriverWithoutThePassword) {
  for (const std::string cs :
       {"postgresql://admin:hunter2@/site?host=/nonexistent-quillmark-socket-dir",
        "postgres://admin:hunter2@/site?host=/nonexistent-quillmark-socket-dir"}) {
    const std::string message = OpenError(cs);
    EXPECT_THAT(message, AllOf(HasSubstr("/nonexistent-quillmark-socket-dir"),
                               Not(HasSubstr("hunter2"))));
  }
}

TEST(ConnectionOpenTest, FileThatCannotBeOpenedFailsAtOpen) {
  TempDir dir;
  const std::string message =
      OpenError("sqlite:" + (dir.path() / "no" / "such" / "dir.db").string());
  EXPECT_THAT(message, HasSubstr("unable to open"));
}

TEST(ConnectionOpenTest, UseBeforeOpenAndSecondOpenFail) {
  TestDatabase db;
  Connection conn;
  EXPECT_THROW(conn.Execute("SELECT 1"), MisuseError);
  conn.Open(db.url());
  EXPECT_TRUE(conn.IsOpen());
  EXPECT_THROW(conn.Open(db.url()), MisuseError);
  conn.Close();
  EXPECT_FALSE(conn.IsOpen());
  EXPECT_THROW(conn.Query("SELECT 1"), MisuseError);
}

TEST(ConnectionOpenTest, OpensInWalModeWithoutForeignKeys) {
  TestDatabase db;
  if (db.on_postgres()) GTEST_SKIP() << "SQLite's connection settings";
  EXPECT_EQ(db.Scalar("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(db.Scalar("PRAGMA foreign_keys"), "0");
  EXPECT_EQ(db.Scalar("PRAGMA synchronous"), "1");  // NORMAL
  EXPECT_EQ(db.Scalar("PRAGMA busy_timeout"), "5000");
}

// A database this user can't write is refused at Open, naming the file, and
// leaves no read-only companion file behind to break it after the
// permissions are mended. Root writes any file, so as root the attempt runs
// in a child process that takes an unprivileged user's ids.
TEST(ConnectionOpenTest, ADatabaseThatCantBeWrittenIsRefusedBeforeAnyStatement) {
  TestDatabase db;
  if (db.on_postgres()) GTEST_SKIP() << "SQLite's files";
  TempDir dir;
  const std::string file = (dir.path() / "site.db").string();
  {
    Connection setup;
    setup.Open("sqlite:" + file);
    setup.Execute("create table t (x integer)");
    setup.Close();  // the last connection's close removes -wal and -shm
  }
  constexpr uid_t kNobody = 65534;
  const bool as_root = geteuid() == 0;
  if (as_root) {
    ASSERT_EQ(chown(dir.path().c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chown(file.c_str(), kNobody, kNobody), 0);
  }
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);

  // 0: refused naming the file; 1: opened; 2: refused without naming it.
  auto attempt = [&] {
    Connection conn;
    try {
      conn.Open("sqlite:" + file);
      conn.Query("select count(*) from t");
      return 1;
    } catch (const DatabaseError& e) {
      return std::string(e.what()).find(file) != std::string::npos ? 0 : 2;
    }
  };
  int outcome = -1;
  if (as_root) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(3);
      _exit(attempt());
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    outcome = WEXITSTATUS(status);
  } else {
    outcome = attempt();
  }
  EXPECT_EQ(outcome, 0);
  EXPECT_FALSE(std::filesystem::exists(file + "-shm"));

  // Mended, it opens and takes writes.
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  Connection conn;
  conn.Open("sqlite:" + file);
  EXPECT_EQ(conn.Execute("insert into t values (1)"), 1);
}

TEST(ConnectionExecuteTest, ReturnsTheRowsChanged) {
  TestDatabase db;
  Connection& conn = db.conn();
  EXPECT_EQ(conn.Execute("insert into branch (branch_name, branch_order) "
                         "values ('a', 1), ('b', 2), ('c', 3)"),
            3);
  EXPECT_EQ(conn.Execute("update branch set branch_order = 0 where branch_order > 1"), 2);
  EXPECT_EQ(conn.Execute("update branch set branch_order = 0 where branch_id = 99"), 0);
  // A statement that is no INSERT, UPDATE or DELETE changes no row, whatever
  // the one before it did.
  EXPECT_EQ(conn.Execute("create table scratch (x INTEGER)"), 0);
  EXPECT_EQ(conn.Execute("delete from branch"), 3);
}

TEST(ConnectionExecuteTest, RunsAScriptOfSeveralStatements) {
  TestDatabase db;
  EXPECT_EQ(db.conn().Execute("insert into branch (branch_name) values ('a');\n"
                              "insert into branch (branch_name) values ('b');"),
            2);
  EXPECT_EQ(db.Scalar("select count(*) from branch"), "2");
  EXPECT_THROW(db.conn().Execute("select ?; select ?", {Value(1), Value(2)}),
               DatabaseError);
}

TEST(ConnectionExecuteTest, ErrorsCarryTheEngineMessageAndTheStatement) {
  TestDatabase db;
  try {
    db.conn().Execute("update nowhere set x = 1");
    FAIL() << "no error";
  } catch (const DatabaseError& e) {
    if (db.on_postgres()) {
      EXPECT_THAT(e.driver_message(), HasSubstr("relation \"nowhere\" does not exist"));
      EXPECT_EQ(e.sqlstate(), "42P01");
    } else {
      EXPECT_THAT(e.driver_message(), HasSubstr("no such table: nowhere"));
      EXPECT_EQ(e.sqlstate(), "");
    }
    EXPECT_EQ(e.statement(), "update nowhere set x = 1");
  }
  // The column's type refuses a value it cannot hold (STRICT on SQLite).
  EXPECT_THROW(db.conn().Execute("insert into branch (branch_order) values ('x')"),
               DatabaseError);
}

TEST(ConnectionExecuteTest, BoundTextKeepsQuotesAndNulBytes) {
  TestDatabase db;
  Connection& conn = db.conn();
  const std::string with_quote = "O'Brien \"the\" admin";
  const std::string with_nul("ab\0cd", 5);
  const std::string chinese = "系统管理员";
  // PostgreSQL text cannot hold a NUL; PostgresTest shows it is refused.
  std::vector<std::string> names = {with_quote, chinese, std::string()};
  if (!db.on_postgres()) names.push_back(with_nul);
  const std::string length = db.on_postgres() ? "octet_length(user_name)"
                                              : "length(cast(user_name as blob))";
  for (const std::string& name : names) {
    EXPECT_EQ(conn.Execute("insert into ywusers (user_name) values (?)", {Value(name)}), 1);
    Recordset rs = conn.Query("select user_name, " + length +
                                  " as n from ywusers "
                                  "where user_name = ?",
                              {Value(name)});
    ASSERT_FALSE(rs.Eof());
    ASSERT_TRUE(rs.Field("user_name").IsText());
    EXPECT_EQ(rs.Field("user_name").text(), name);
    EXPECT_EQ(rs.Field("n").integer(), static_cast<int64_t>(name.size()));
  }
  // An empty string is a text, not a null.
  EXPECT_EQ(db.Scalar("select count(*) from ywusers where user_name is null"), "0");
}

TEST(ConnectionExecuteTest, BindsEveryKindOfValue) {
  TestDatabase db;
  if (db.on_postgres()) {
    GTEST_SKIP() << "SQLite's typeof; PostgresTest.ParametersRoundTripAndEmptyIsNull binds "
                    "every kind on PostgreSQL";
  }
  Recordset rs = db.conn().Query(
      "select typeof(?) as a, typeof(?) as b, ? as c, ? as d, ? as e, ? as f",
      {Value(), Value::Null(), Value(int64_t{-5}), Value(2.5), Value(true), Value(false)});
  ASSERT_FALSE(rs.Eof());
  EXPECT_EQ(rs.Field("a").text(), "null");
  EXPECT_EQ(rs.Field("b").text(), "null");
  EXPECT_EQ(rs.Field("c").integer(), -5);
  EXPECT_EQ(rs.Field("d").dbl(), 2.5);
  EXPECT_EQ(rs.Field("e").integer(), 1);
  EXPECT_EQ(rs.Field("f").integer(), 0);
  EXPECT_THROW(db.conn().Query("select ?", {}), DatabaseError);
  EXPECT_THROW(db.conn().Query("select ?", {Value(1), Value(2)}), DatabaseError);
}

TEST(ConnectionQueryTest, ReadsForwardOnce) {
  TestDatabase db;
  db.Exec("insert into branch (branch_id, branch_name, branch_order) "
          "values (1, 'a', 3), (2, 'b', null), (3, 'c', 1)");
  Recordset rs = db.conn().Query("select * from branch order by branch_id");
  EXPECT_EQ(rs.RecordCount(), -1);
  std::string seen;
  while (!rs.Eof()) {
    seen += rs.Field("branch_name").ToText() + "=" + rs.Field("branch_order").ToText() + ";";
    rs.MoveNext();
  }
  EXPECT_EQ(seen, "a=3;b=;c=1;");
  EXPECT_THROW(rs.MoveNext(), MisuseError);
  EXPECT_THROW(rs.SetAbsolutePage(1), MisuseError);
  EXPECT_THROW(rs.SetField("branch_name", Value("x")), MisuseError);

  Recordset empty = db.conn().Query("select * from branch where branch_id = 0");
  EXPECT_TRUE(empty.Eof());
  EXPECT_THROW(empty.Field("branch_name"), MisuseError);
}

TEST(ConnectionQueryTest, ColumnTypesComeBackAsValues) {
  TestDatabase db;
  // A blob reads as text; PostgreSQL has none (bytea reads as its escaped text).
  const std::string blob = db.on_postgres() ? "null" : "x'410042'";
  Recordset rs = db.conn().Query("select 7 as i, 1.5 as d, 'x' as t, null as n, " + blob +
                                 " as b, count(*) as c from branch");
  ASSERT_FALSE(rs.Eof());
  EXPECT_EQ(rs.Field("i").kind(), Value::Kind::kInteger);
  EXPECT_EQ(rs.Field("d").kind(), Value::Kind::kDouble);
  EXPECT_EQ(rs.Field("t").kind(), Value::Kind::kText);
  EXPECT_TRUE(rs.Field("n").IsNull());
  if (!db.on_postgres()) {
    EXPECT_EQ(rs.Field("b").text(), std::string("A\0B", 3));
  }
  EXPECT_EQ(rs.Field(5).integer(), 0);
}

TEST(ConnectionQueryTest, RefusesTrailingStatements) {
  TestDatabase db;
  EXPECT_THROW(db.conn().Query("select 1; delete from branch"), DatabaseError);
  EXPECT_NO_THROW(db.conn().Query("select 1;  "));
}

TEST(TransactionTest, RollsBackWhenNotCommitted) {
  TestDatabase db;
  {
    Transaction tx(db.conn());
    db.Exec("insert into branch (branch_name) values ('gone')");
  }
  EXPECT_EQ(db.Scalar("select count(*) from branch"), "0");
  {
    Transaction tx(db.conn(), TransactionKind::kDeferred);
    db.Exec("insert into branch (branch_name) values ('kept')");
    tx.Commit();
    EXPECT_THROW(tx.Commit(), MisuseError);
  }
  EXPECT_EQ(db.Scalar("select branch_name from branch"), "kept");
}

// Neither engine nests transactions: a second one inside the first is
// refused, and the first goes on as it was.
TEST(TransactionTest, ASecondTransactionInsideTheFirstIsMisuse) {
  TestDatabase db;
  Transaction outer(db.conn());
  db.Exec("insert into branch (branch_name) values ('kept')");
  EXPECT_THROW(Transaction inner(db.conn(), TransactionKind::kDeferred), MisuseError);
  outer.Commit();
  EXPECT_EQ(db.Scalar("select branch_name from branch"), "kept");
}

TEST(TransactionTest, RollsBackWhenAnErrorLeavesTheScope) {
  TestDatabase db;
  try {
    Transaction tx(db.conn());
    db.Exec("insert into branch (branch_name) values ('gone')");
    db.Exec("insert into nowhere values (1)");
    tx.Commit();
  } catch (const DatabaseError&) {
  }
  EXPECT_EQ(db.Scalar("select count(*) from branch"), "0");
  // The connection is usable again: a new transaction can begin.
  Transaction tx(db.conn());
  tx.Commit();
}

TEST(TransactionTest, OtherConnectionsSeeOnlyCommittedWrites) {
  TestDatabase db;
  Connection other;
  other.Open(db.url());
  Transaction tx(db.conn());
  db.Exec("insert into branch (branch_name) values ('new')");
  EXPECT_TRUE(other.Query("select * from branch").Eof());
  tx.Commit();
  EXPECT_FALSE(other.Query("select * from branch").Eof());
}

TEST(TransactionTest, CommitsAndRollsBackWithARecordsetMidRead) {
  TestDatabase db;
  db.Exec("insert into branch (branch_id) values (1), (2), (3)");
  Connection other;
  other.Open(db.url());
  Recordset reading = db.conn().Query("select branch_id from branch order by branch_id");
  {
    Transaction tx(db.conn());
    db.Exec("update branch set branch_name = 'kept'");
    tx.Commit();
  }
  EXPECT_EQ(other.Query("select count(*) from branch where branch_name = 'kept'")
                .Field(0)
                .integer(),
            3);
  reading.MoveNext();
  {
    Transaction tx(db.conn());
    db.Exec("update branch set branch_name = 'gone'");
  }
  // The rollback really happened: no transaction is left open, so a new
  // one begins and the old value is there.
  Transaction again(db.conn());
  again.Commit();
  EXPECT_EQ(db.Scalar("select count(*) from branch where branch_name = 'kept'"), "3");
}

TEST(TransactionTest, DestructorAfterConnectionClosedDoesNotThrow) {
  TestDatabase db;
  Connection conn;
  conn.Open(db.url());
  {
    Transaction tx(conn);
    conn.Execute("insert into branch (branch_name) values ('gone')");
    conn.Close();
  }
  EXPECT_EQ(db.Scalar("select count(*) from branch"), "0");
}

}  // namespace
}  // namespace quillmark::data

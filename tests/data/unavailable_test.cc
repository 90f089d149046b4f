// A database that can't serve now reports a SQLSTATE that says so
// (DatabaseError::IsUnavailable), and one whose trouble a later try can't
// mend does not: SQLite's result codes as they map, the failures SQLite
// gives for real on a lock, a full file and a missing folder; PostgreSQL
// refusing, cut off, ending the session, stalling behind a proxy, and its
// connection settings. The host's answers to them are in
// tests/host/database_trouble_test.cc.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "data/connection.h"
#include "data/postgres/postgres_connect.h"
#include "data/recordset.h"
#include "data/sqlite/sqlite_driver.h"
#include "quillmark/errors.h"
#include "testing/pg_proxy.h"
#include "testing/test_support.h"

namespace quillmark::data {
namespace {

using quillmark::testing::PgProxy;
using quillmark::testing::RefusingPort;
using quillmark::testing::TempDir;
using quillmark::testing::TestDatabase;
using ::testing::HasSubstr;

DatabaseError ErrorOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const DatabaseError& e) {
    return e;
  }
  ADD_FAILURE() << "no DatabaseError";
  return DatabaseError("", "");
}

TEST(SqliteSqlstateTest, EachResultCodeMapsToItsKind) {
  const struct {
    int code;
    const char* sqlstate;
    bool unavailable;
  } cases[] = {
      {SQLITE_CONSTRAINT_UNIQUE, "23505", false},
      {SQLITE_CONSTRAINT_PRIMARYKEY, "23505", false},
      {SQLITE_CONSTRAINT_NOTNULL, "23502", false},
      {SQLITE_CONSTRAINT_CHECK, "23514", false},
      {SQLITE_CONSTRAINT_FOREIGNKEY, "23503", false},
      {SQLITE_CONSTRAINT_TRIGGER, "", false},
      // The busy timeout ran out, whichever lock it waited for.
      {SQLITE_BUSY, "55P03", true},
      {SQLITE_BUSY_RECOVERY, "55P03", true},
      {SQLITE_BUSY_TIMEOUT, "55P03", true},
      {SQLITE_PROTOCOL, "55P03", true},
      {SQLITE_LOCKED_SHAREDCACHE, "55P03", true},
      // No wait mends these: a read a write overtook, a lock of our own.
      {SQLITE_BUSY_SNAPSHOT, "40001", false},
      {SQLITE_LOCKED, "55006", false},
      {SQLITE_LOCKED_VTAB, "55006", false},
      {SQLITE_FULL, "53100", true},
      {SQLITE_NOMEM, "53200", true},
      {SQLITE_IOERR_NOMEM, "53200", true},
      {SQLITE_IOERR, "58030", true},
      {SQLITE_IOERR_READ, "58030", true},
      {SQLITE_IOERR_FSYNC, "58030", true},
      {SQLITE_IOERR_SHMMAP, "58030", true},
      {SQLITE_CANTOPEN, "58P01", true},
      {SQLITE_CANTOPEN_NOTEMPDIR, "58P01", true},
      {SQLITE_ERROR, "", false},
      {SQLITE_CORRUPT, "", false},
      {SQLITE_READONLY, "", false},
      {SQLITE_NOTADB, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(sqlite3_errstr(c.code));
    SCOPED_TRACE(c.code);
    EXPECT_EQ(SqliteSqlstate(c.code), c.sqlstate);
    EXPECT_EQ(DatabaseError("", "", SqliteSqlstate(c.code)).IsUnavailable(), c.unavailable);
  }
}

TEST(SqliteSqlstateTest, AFileThatWontOpenIsTheConfigurationsFaultUnlessTheSystemFailed) {
  const struct {
    int code;
    int system_errno;
    const char* sqlstate;
  } cases[] = {
      {SQLITE_CANTOPEN, ENOENT, ""},  // a missing folder
      {SQLITE_CANTOPEN, ENOTDIR, ""},
      {SQLITE_CANTOPEN, EACCES, ""},
      {SQLITE_CANTOPEN, EROFS, ""},
      {SQLITE_CANTOPEN, EISDIR, ""},
      {SQLITE_CANTOPEN, EMFILE, "53000"},  // out of file descriptors
      {SQLITE_CANTOPEN, ENFILE, "53000"},
      {SQLITE_CANTOPEN, ENOSPC, "53100"},
      {SQLITE_CANTOPEN, EIO, "58030"},
      {SQLITE_CANTOPEN, ESTALE, "58030"},
      {SQLITE_CANTOPEN_ISDIR, EISDIR, ""},
      // Anything else on opening maps as it would later.
      {SQLITE_NOMEM, 0, "53200"},
      {SQLITE_IOERR_READ, EIO, "58030"},
      {SQLITE_BUSY, 0, "55P03"},
      {SQLITE_NOTADB, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(sqlite3_errstr(c.code)) + ", errno " + std::to_string(c.system_errno));
    EXPECT_EQ(SqliteOpenSqlstate(c.code, c.system_errno), c.sqlstate);
  }
}

class SqliteTroubleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (quillmark::testing::TestingOnPostgres()) GTEST_SKIP() << "SQLite's own failures";
    url_ = "sqlite:" + (dir_.path() / "site.db").string();
    a_.Open(url_);
    a_.Execute("create table t (x text)");
    b_.Open(url_);
  }

  TempDir dir_;
  std::string url_;
  Connection a_;
  Connection b_;
};

TEST_F(SqliteTroubleTest, AWriteLockHeldElsewhereIsUnavailableAndPassesWhenReleased) {
  a_.Execute("BEGIN IMMEDIATE");
  // The waiting side gives up at once rather than after the busy timeout.
  b_.Execute("PRAGMA busy_timeout = 0");
  for (const char* sql : {"BEGIN IMMEDIATE", "insert into t values ('b')"}) {
    SCOPED_TRACE(sql);
    const DatabaseError e = ErrorOf([&] { b_.Execute(sql); });
    EXPECT_EQ(e.sqlstate(), "55P03");
    EXPECT_TRUE(e.IsUnavailable());
    EXPECT_THAT(e.driver_message(), HasSubstr("locked"));
  }
  // Readers go on meanwhile: WAL.
  EXPECT_FALSE(b_.Query("select count(*) from t").Eof());
  a_.Execute("COMMIT");
  EXPECT_EQ(b_.Execute("insert into t values ('b')"), 1);
}

TEST_F(SqliteTroubleTest, AReadThatAWriteOvertookIsNotUnavailable) {
  b_.Execute("BEGIN");
  b_.Query("select count(*) from t");
  a_.Execute("insert into t values ('a')");
  const DatabaseError e = ErrorOf([&] { b_.Execute("insert into t values ('b')"); });
  EXPECT_EQ(e.sqlstate(), "40001");
  EXPECT_FALSE(e.IsUnavailable());
  b_.driver().Rollback();
}

TEST_F(SqliteTroubleTest, DroppingATableThisConnectionStillReadsIsNotUnavailable) {
  a_.Execute("insert into t values ('1'), ('2')");
  auto reading = a_.driver().Prepare("select x from t", {});
  ASSERT_TRUE(reading->Step());
  const DatabaseError e = ErrorOf([&] { a_.Execute("drop table t"); });
  EXPECT_EQ(e.sqlstate(), "55006");
  EXPECT_FALSE(e.IsUnavailable());
}

TEST_F(SqliteTroubleTest, AFullDatabaseIsUnavailableAndStoresNothing) {
  const std::string pages = a_.Query("PRAGMA page_count").Field(0).ToText();
  a_.Execute("PRAGMA max_page_count = " + std::to_string(std::stoi(pages) + 2));
  const Value big(std::string(64 * 1024, 'x'));
  const DatabaseError e = ErrorOf([&] { a_.Execute("insert into t values (?)", {big}); });
  EXPECT_EQ(e.sqlstate(), "53100");
  EXPECT_TRUE(e.IsUnavailable());
  EXPECT_EQ(b_.Query("select count(*) from t").Field(0).ToText(), "0");
}

TEST_F(SqliteTroubleTest, AMissingFolderIsTheConfigurationsFault) {
  Connection conn;
  const DatabaseError e =
      ErrorOf([&] { conn.Open("sqlite:" + (dir_.path() / "gone" / "site.db").string()); });
  EXPECT_THAT(e.driver_message(), HasSubstr("unable to open"));
  EXPECT_EQ(e.sqlstate(), "");
  EXPECT_FALSE(e.IsUnavailable());
}

// Needs no server: the setting is read before libpq is asked.
TEST(PostgresSettingsTest, AReplyTimeoutThatIsNoNumberOfSecondsIsRefused) {
  for (const std::string value : {"", "abc", "-1", "1.5", "2s", "86401", "99999999999999999999"}) {
    SCOPED_TRACE(value);
    const DatabaseError e = ErrorOf([&] {
      PgConnect("postgresql://u:Xyzzy@/site?host=/nonexistent-quillmark-socket-dir&reply_timeout=" +
                value);
    });
    EXPECT_THAT(e.driver_message(), HasSubstr("reply_timeout"));
    EXPECT_THAT(e.what(), ::testing::Not(HasSubstr("Xyzzy")));
    EXPECT_FALSE(e.IsUnavailable());
  }
}

TEST(PostgresSettingsTest, AServerThatRefusesIsUnavailable) {
  RefusingPort refusing;
  const DatabaseError e = ErrorOf([&] {
    PgConnect("postgresql://u:Xyzzy@127.0.0.1:" + std::to_string(refusing.port()) + "/site");
  });
  EXPECT_EQ(e.sqlstate(), "08001");
  EXPECT_TRUE(e.IsUnavailable());
  EXPECT_THAT(e.what(), ::testing::Not(HasSubstr("Xyzzy")));
}

class PostgresTroubleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!quillmark::testing::TestingOnPostgres()) GTEST_SKIP() << "needs a PostgreSQL server";
    db_.emplace();
    proxy_.emplace(quillmark::testing::PostgresServerUrl());
  }

  std::optional<TestDatabase> db_;
  std::optional<PgProxy> proxy_;
};

// What libpq ended up using, by keyword.
std::string Setting(pg_conn* conn, const std::string& keyword) {
  std::string value;
  PQconninfoOption* options = PQconninfo(conn);
  for (PQconninfoOption* o = options; o != nullptr && o->keyword != nullptr; ++o) {
    if (o->keyword == keyword && o->val != nullptr) value = o->val;
  }
  PQconninfoFree(options);
  return value;
}

TEST_F(PostgresTroubleTest, TheUrlsOwnTimeoutsWinOverTheDefaults) {
  const std::string url = db_->url();
  const char* and_ = url.find('?') == std::string::npos ? "?" : "&";
  PgSession plain = PgConnect(url);
  EXPECT_EQ(Setting(plain.conn.get(), "connect_timeout"), "3");
  EXPECT_EQ(plain.reply_timeout, std::chrono::seconds(30));
  // reply_timeout is ours: libpq never sees it, wherever it stands.
  for (const std::string query :
       {"connect_timeout=7&reply_timeout=5", "reply_timeout=5&connect_timeout=7",
        "reply_timeout=1&connect_timeout=7&reply_timeout=5"}) {
    SCOPED_TRACE(query);
    PgSession own = PgConnect(url + and_ + query);
    EXPECT_EQ(Setting(own.conn.get(), "connect_timeout"), "7");
    EXPECT_EQ(own.reply_timeout, std::chrono::seconds(5));
  }
  EXPECT_EQ(PgConnect(url + and_ + "reply_timeout=0").reply_timeout, std::chrono::seconds(0));
}

TEST_F(PostgresTroubleTest, AServerThatStopsAnsweringMidTransactionEndsItAndTheConnection) {
  const std::string url = proxy_->Through(db_->url()) + "&reply_timeout=1";
  Connection conn;
  conn.Open(url);
  {
    Transaction tx(conn);
    conn.Execute("insert into branch (branch_name) values ('half')");
    proxy_->Stall();
    const DatabaseError e =
        ErrorOf([&] { conn.Execute("insert into branch (branch_name) values ('done')"); });
    EXPECT_EQ(e.sqlstate(), "08006");
    EXPECT_TRUE(e.IsUnavailable());
    EXPECT_THAT(e.driver_message(), HasSubstr("did not answer within 1 s"));
    // Every later statement fails at once, the same way; the lock, too.
    for (const char* sql : {"select 1", "COMMIT"}) {
      EXPECT_EQ(ErrorOf([&] { conn.Execute(sql); }).sqlstate(), "08006") << sql;
    }
    EXPECT_EQ(ErrorOf([&] { conn.driver().LockUntilTransactionEnds(1); }).sqlstate(), "08006");
    EXPECT_EQ(ErrorOf([&] { tx.Commit(); }).sqlstate(), "08006");
  }  // the rollback has nothing left to do and does not throw
  proxy_->Resume();
  Connection again;
  again.Open(url);
  EXPECT_EQ(again.Query("select count(*) from branch").Field(0).ToText(), "0");
  EXPECT_EQ(db_->Scalar("select count(*) from branch"), "0");
}

TEST_F(PostgresTroubleTest, AConnectionLostOnTheWayIsUnavailable) {
  // Cut without a word from the server: libpq has no SQLSTATE to give.
  Connection cut;
  cut.Open(proxy_->Through(db_->url()));
  cut.Execute("select 1");
  proxy_->Cut();
  const DatabaseError lost = ErrorOf([&] { cut.Query("select ?", {Value(1)}); });
  EXPECT_EQ(lost.sqlstate(), "08006");
  EXPECT_TRUE(lost.IsUnavailable());
  EXPECT_THAT(lost.driver_message(), HasSubstr("the connection to the server is lost"));

  // Ended by the server, as a shutdown ends every session: its own SQLSTATE.
  Connection ended;
  ended.Open(db_->url());
  const std::string pid = ended.Query("select pg_backend_pid()").Field(0).ToText();
  db_->Exec("select pg_terminate_backend(" + pid + ", 30000)");
  const DatabaseError terminated = ErrorOf([&] { ended.Execute("select 1"); });
  EXPECT_EQ(terminated.sqlstate(), "57P01");
  EXPECT_TRUE(terminated.IsUnavailable());
}

TEST_F(PostgresTroubleTest, AServerThatStopsAnsweringBeforeTheHandshakeIsUnavailable) {
  proxy_->Stall();
  Connection conn;
  const DatabaseError e = ErrorOf([&] { conn.Open(proxy_->Through(db_->url())); });
  EXPECT_EQ(e.sqlstate(), "08001");
  EXPECT_TRUE(e.IsUnavailable());
  proxy_->Resume();
  conn.Open(proxy_->Through(db_->url()));
  EXPECT_EQ(conn.Query("select 1").Field(0).ToText(), "1");
}

}  // namespace
}  // namespace quillmark::data

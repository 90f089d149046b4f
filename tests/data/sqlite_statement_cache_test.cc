// A SQLite connection keeps its statements prepared across queries, as a
// pooled connection serving many requests does: each run still reads the
// rows and columns of the moment, statements of one text open at once keep
// apart, one that outlives its connection goes quietly, and a failed run
// leaves nothing behind. Then the pool's checks: a transaction left open is
// rolled back, a recordset still open keeps the connection from being lent
// again, and a database file replaced under its path is noticed.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "data/connection.h"
#include "data/recordset.h"
#include "quillmark/errors.h"
#include "testing/test_support.h"

namespace quillmark::data {
namespace {

using quillmark::testing::TempDir;

constexpr char kAll[] = "select * from t order by id";

// Every field of every row: "1,a;2,b".
std::string AllRows(Recordset rs) {
  std::string out;
  for (; !rs.Eof(); rs.MoveNext()) {
    if (!out.empty()) out += ';';
    for (int i = 0; i < rs.FieldCount(); ++i) {
      if (i > 0) out += ',';
      out += rs.Field(i).ToText();
    }
  }
  return out;
}

class SqliteStatementCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (quillmark::testing::TestingOnPostgres()) GTEST_SKIP() << "SQLite's own statements";
    conn_.Open(url());
    conn_.Execute("create table t (id integer primary key, name text)");
    conn_.Execute("insert into t values (1, 'a'), (2, 'b')");
  }

  std::string file() const { return (dir_.path() / "site.db").string(); }
  std::string url() const { return "sqlite:" + file(); }
  std::string Rows(std::string_view sql, std::initializer_list<Value> params = {}) {
    return AllRows(conn_.Query(sql, params));
  }

  TempDir dir_;
  Connection conn_;
};

TEST_F(SqliteStatementCacheTest, TheSameQueryReadsEachChangeOfRowsAndColumns) {
  Connection other;
  other.Open(url());
  struct Change {
    const char* what;
    std::function<void()> make;
    const char* rows;
  };
  const std::vector<Change> changes = {
      {"nothing", [] {}, "1,a;2,b"},
      {"an insert", [&] { conn_.Execute("insert into t values (3, 'c')"); }, "1,a;2,b;3,c"},
      {"another connection's update and delete",
       [&] { other.Execute("update t set name = 'z' where id = 1; delete from t where id = 2"); },
       "1,z;3,c"},
      {"a column added here",
       [&] { conn_.Execute("alter table t add column note text default 'n'"); }, "1,z,n;3,c,n"},
      {"a column added by another connection",
       [&] { other.Execute("alter table t add column size integer default 7"); },
       "1,z,n,7;3,c,n,7"},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    c.make();
    EXPECT_EQ(Rows(kAll), c.rows);
    EXPECT_EQ(Rows(kAll), c.rows);  // and again, from the cache
  }
}

TEST_F(SqliteStatementCacheTest, EachRunGetsItsOwnParameters) {
  constexpr char kSql[] = "select name from t where id >= ? order by id";
  for (const auto& [from, rows] :
       std::vector<std::pair<int, std::string>>{{1, "a;b"}, {2, "b"}, {3, ""}, {1, "a;b"}}) {
    EXPECT_EQ(Rows(kSql, {Value(from)}), rows) << "from " << from;
  }
  // A wrong count of values fails and leaves the statement fit for the next run.
  EXPECT_THROW(conn_.Query(kSql), DatabaseError);
  EXPECT_EQ(Rows(kSql, {Value(2)}), "b");
}

// A statement put back half read must let go of its snapshot: the next run
// starts at the first row and sees what was written since.
TEST_F(SqliteStatementCacheTest, AQueryLeftHalfReadHoldsNothingBack) {
  {
    Recordset rs = conn_.Query(kAll);
    EXPECT_EQ(rs.Field(0).ToText(), "1");
  }
  Connection other;
  other.Open(url());
  other.Execute("insert into t values (3, 'c')");
  EXPECT_EQ(Rows("select count(*) from t"), "3");
  EXPECT_EQ(Rows(kAll), "1,a;2,b;3,c");
}

TEST_F(SqliteStatementCacheTest, TwoOpenRecordsetsOfOneTextReadApart) {
  constexpr char kSql[] = "select name from t where id >= ? order by id";
  EXPECT_EQ(Rows(kSql, {Value(1)}), "a;b");  // one kept for the text
  Recordset first = conn_.Query(kSql, {Value(1)});
  Recordset second = conn_.Query(kSql, {Value(2)});
  Recordset third = conn_.Query(kSql, {Value(1)});
  EXPECT_EQ(first.Field(0).ToText(), "a");
  EXPECT_EQ(second.Field(0).ToText(), "b");
  third.MoveNext();
  EXPECT_EQ(third.Field(0).ToText(), "b");
  EXPECT_EQ(first.Field(0).ToText(), "a");
  second.MoveNext();
  EXPECT_TRUE(second.Eof());
  first.MoveNext();
  EXPECT_EQ(first.Field(0).ToText(), "b");
  first.Close();
  second.Close();
  third.Close();
  EXPECT_EQ(Rows(kSql, {Value(2)}), "b");
}

// Run under the sanitized build, this shows no statement touches its
// driver once the connection is closed.
TEST_F(SqliteStatementCacheTest, ARecordsetKeptPastCloseGoesQuietly) {
  EXPECT_EQ(Rows(kAll), "1,a;2,b");  // the second one comes from the cache
  std::optional<Recordset> kept(conn_.Query(kAll));
  Recordset fresh = conn_.Query("select name from t order by id");
  conn_.Close();
  EXPECT_EQ(kept->Field(1).ToText(), "a");
  kept.reset();
  fresh.Close();
  conn_.Open(url());
  EXPECT_EQ(Rows(kAll), "1,a;2,b");
}

TEST_F(SqliteStatementCacheTest, AFailedRunLeavesTheStatementFitForTheNext) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr char kAbs[] = "select abs(?)";
  struct Run {
    int64_t value;
    const char* result;  // nullptr: integer overflow
  };
  for (const Run& r : {Run{-5, "5"}, Run{kMin, nullptr}, Run{kMin, nullptr}, Run{-7, "7"}}) {
    SCOPED_TRACE(r.value);
    if (r.result == nullptr) {
      EXPECT_THROW(conn_.Query(kAbs, {Value(r.value)}), DatabaseError);
    } else {
      EXPECT_EQ(Rows(kAbs, {Value(r.value)}), r.result);
    }
  }

  // Failing on its last row, after the first rows were read (the recordset
  // reads a row ahead).
  constexpr char kLate[] = "select abs(id) from t order by id desc";
  conn_.Execute("insert into t values (?, 'x')", {Value(kMin)});
  for (int round = 0; round < 2; ++round) {
    Recordset rs = conn_.Query(kLate);
    EXPECT_EQ(rs.Field(0).ToText(), "2");
    EXPECT_THROW(rs.MoveNext(), DatabaseError);
  }
  conn_.Execute("delete from t where id = ?", {Value(kMin)});
  EXPECT_EQ(Rows(kLate), "2;1");

  constexpr char kInsert[] = "insert into t values (?, 'x')";
  EXPECT_THROW(conn_.Execute(kInsert, {Value(1)}), DatabaseError);  // the key is taken
  EXPECT_EQ(conn_.Execute(kInsert, {Value(3)}), 1);
  EXPECT_THROW(conn_.Execute(kInsert, {Value(3)}), DatabaseError);
  EXPECT_EQ(Rows("select count(*) from t"), "3");
}

TEST_F(SqliteStatementCacheTest, CleanForReuseRollsBackWhatWasLeftOpen) {
  EXPECT_TRUE(conn_.driver().CleanForReuse());  // nothing open
  conn_.driver().Begin(TransactionKind::kImmediate);
  conn_.Execute("insert into t values (3, 'c')");
  Recordset reading = conn_.Query(kAll);
  // Rolled back, but not to be lent while a recordset still reads from it.
  EXPECT_FALSE(conn_.driver().CleanForReuse());
  reading.Close();
  EXPECT_TRUE(conn_.driver().CleanForReuse());
  EXPECT_EQ(Rows(kAll), "1,a;2,b");
  Connection other;
  other.Open(url());
  other.Execute("insert into t values (4, 'd')");  // the write lock is free
  {
    Transaction next(conn_);
    conn_.Execute("insert into t values (3, 'c')");
    next.Commit();
  }
  EXPECT_EQ(Rows("select id from t order by id"), "1;2;3;4");
}

TEST_F(SqliteStatementCacheTest, StillUsableUntilTheFileAtThePathIsAnother) {
  namespace fs = std::filesystem;
  const fs::path path = file();
  const fs::path aside = dir_.path() / "aside.db";
  struct Case {
    const char* what;
    std::function<void()> change;
    bool usable;
  };
  const std::vector<Case> cases = {
      {"untouched", [] {}, true},
      {"written by another connection",
       [&] {
         Connection other;
         other.Open(url());
         other.Execute("insert into t values (3, 'c')");
       },
       true},
      {"renamed away", [&] { fs::rename(path, aside); }, false},
      {"removed", [&] { fs::remove(path); }, false},
      {"renamed away and a new database made at the path",
       [&] {
         fs::rename(path, aside);
         Connection fresh;
         fresh.Open(url());
         fresh.Execute("create table t (id integer primary key, name text)");
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    conn_.Close();
    for (const fs::path& p : {path, aside}) {
      for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(p.string() + suffix);
    }
    conn_.Open(url());
    conn_.Execute("create table t (id integer primary key, name text)");
    EXPECT_TRUE(conn_.driver().StillUsable());
    c.change();
    EXPECT_EQ(conn_.driver().StillUsable(), c.usable);
  }

  Connection memory;
  memory.Open("sqlite::memory:");
  EXPECT_TRUE(memory.driver().StillUsable());
  EXPECT_TRUE(memory.driver().CleanForReuse());
}

}  // namespace
}  // namespace quillmark::data

// The driver pieces the backup command stands on: SQLite's page copy and
// soundness check, and a PostgreSQL URL read into libpq's parameters. None
// needs a server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "data/connection.h"
#include "data/driver.h"
#include "data/postgres/postgres_connect.h"
#include "data/recordset.h"
#include "data/sqlite/sqlite_backup.h"
#include "quillmark/errors.h"
#include "testing/scratch_database.h"

namespace quillmark::data {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::TempDir;

namespace fs = std::filesystem;

class SqliteBackupTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }

  // A database file in WAL mode, as the site keeps it, with `rows` rows.
  std::string MakeSource(int rows) {
    const std::string path = Path("source.db");
    Connection conn;
    conn.Open("sqlite:" + path);
    conn.Execute("create table t (id integer primary key, body text)");
    Transaction tx(conn);
    for (int i = 1; i <= rows; ++i) {
      conn.Execute("insert into t (id, body) values (?, ?)",
                   {Value(i), Value(std::string(500, 'a' + i % 26))});
    }
    tx.Commit();
    return path;
  }

  TempDir dir_;
};

TEST_F(SqliteBackupTest, CopiesInSmallStepsIntoOneSoundFile) {
  const std::string source = MakeSource(400);
  const std::string copy = Path("copy.db");
  // One page a step: many steps, with the source open on another connection.
  Connection open_meanwhile;
  open_meanwhile.Open("sqlite:" + source);
  SqliteCopyDatabase(source, copy, {.pages_per_step = 1, .pause = std::chrono::milliseconds(0)});
  EXPECT_THAT(SqliteIntegrityProblems(copy), IsEmpty());
  // A file that stands alone: rollback journal, no -wal beside it.
  EXPECT_FALSE(fs::exists(copy + "-wal"));
  Connection conn;
  conn.Open("sqlite:" + copy);
  EXPECT_EQ(conn.Query("select count(*), sum(length(body)) from t").Field(1).ToText(), "200000");
  EXPECT_EQ(SqliteSchemaObjectCount(copy), 1);
}

TEST_F(SqliteBackupTest, RefusesATargetWithTablesAndAMissingSource) {
  const std::string source = MakeSource(3);
  const std::string target = Path("target.db");
  {
    Connection conn;
    conn.Open("sqlite:" + target);
    conn.Execute("create table mine (x integer)");
    conn.Execute("insert into mine (x) values (42)");
  }
  EXPECT_THROW(SqliteCopyDatabase(source, target), DatabaseError);
  Connection conn;
  conn.Open("sqlite:" + target);
  EXPECT_EQ(conn.Query("select x from mine").Field(0).ToText(), "42");

  const std::string missing = Path("missing.db");
  EXPECT_THROW(SqliteCopyDatabase(missing, Path("other.db")), DatabaseError);
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_EQ(SqliteSchemaObjectCount(missing), 0);
}

TEST_F(SqliteBackupTest, IntegrityCheckFindsDamage) {
  const std::string source = MakeSource(400);
  const std::string copy = Path("copy.db");
  SqliteCopyDatabase(source, copy);
  {
    std::fstream damage(copy, std::ios::in | std::ios::out | std::ios::binary);
    damage.seekp(4096 * 20 + 8);
    damage << std::string(64, '\x7f');
  }
  std::vector<std::string> problems;
  try {
    problems = SqliteIntegrityProblems(copy);
  } catch (const DatabaseError& e) {
    problems.push_back(e.what());
  }
  EXPECT_THAT(problems, Not(IsEmpty()));

  const std::string not_a_database = Path("notes.txt");
  std::ofstream(not_a_database) << std::string(8192, 'n');
  EXPECT_THROW(SqliteIntegrityProblems(not_a_database), DatabaseError);
}

TEST(SqliteFileOfTest, NamesTheFileOfSqliteStringsOnly) {
  EXPECT_EQ(SqliteFileOf("sqlite:/srv/site.db"), "/srv/site.db");
  EXPECT_EQ(SqliteFileOf("SQLite:site.db"), "site.db");
  EXPECT_EQ(SqliteFileOf("sqlite:"), "");
  EXPECT_EQ(SqliteFileOf("postgresql:///site"), std::nullopt);
}

TEST(PgConnectionParametersTest, ReadsTheUrlAsLibpqDoes) {
  auto find = [](const std::vector<PgParameter>& parameters, const std::string& keyword) {
    for (const PgParameter& parameter : parameters) {
      if (parameter.keyword == keyword) return parameter;
    }
    return PgParameter{};
  };
  const std::vector<PgParameter> parameters = PgConnectionParameters(
      "POSTGRESQL://admin:s%3Acret@db.example:6543/site?sslmode=require&reply_timeout=5"
      "&keepalives=1");
  const PgParameter password = find(parameters, "password");
  EXPECT_EQ(password.value, "s:cret");
  EXPECT_TRUE(password.secret);
  EXPECT_EQ(find(parameters, "user").value, "admin");
  EXPECT_EQ(find(parameters, "user").environment, "PGUSER");
  EXPECT_FALSE(find(parameters, "user").secret);
  EXPECT_EQ(find(parameters, "host").value, "db.example");
  EXPECT_EQ(find(parameters, "port").environment, "PGPORT");
  EXPECT_EQ(find(parameters, "dbname").value, "site");
  EXPECT_EQ(find(parameters, "sslmode").environment, "PGSSLMODE");
  // A keyword no variable stands for, and ours, which libpq never sees.
  EXPECT_EQ(find(parameters, "keepalives").value, "1");
  EXPECT_EQ(find(parameters, "keepalives").environment, "");
  EXPECT_EQ(find(parameters, "reply_timeout").keyword, "");
  // Only what the URL sets.
  EXPECT_EQ(find(parameters, "connect_timeout").keyword, "");
}

TEST(PgConnectionParametersTest, AnUnreadableUrlKeepsItsPasswordOut) {
  try {
    PgConnectionParameters("postgresql://admin:Xyzzy%zz@localhost/site");
    ADD_FAILURE() << "read";
  } catch (const DatabaseError& e) {
    EXPECT_THAT(e.what(), Not(HasSubstr("Xyzzy")));
    EXPECT_THAT(e.what(), HasSubstr("does not read"));
  }
}

}  // namespace
}  // namespace quillmark::data

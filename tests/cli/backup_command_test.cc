#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/child_process.h"
#include "cli/pg_tools.h"
#include "cli_fixture.h"
#include "data/recordset.h"
#include "quillmark/errors.h"

namespace quillmark::testing {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

namespace fs = std::filesystem;

// What the pg. runs need beyond the server.
bool HasPgTools() { return cli::FindOnPath("pg_dump") && cli::FindOnPath("pg_restore"); }

class BackupTest : public CliTest {
 protected:
  // A skip in SetUp() keeps the test body from running. SQLite runs need no outside program and go
  // ahead without the tools.
  void SetUp() override {
    if (TestingOnPostgres() && !HasPgTools()) {
      GTEST_SKIP() << "pg_dump and pg_restore are not on PATH (Debian: postgresql-client)";
    }
  }

  // A second, empty database on the run's engine.
  ScratchDatabase EmptyDatabase() {
    return ScratchDatabase(TestingOnPostgres() ? PostgresServerUrl() : "", "qm_restore_");
  }

  fs::path File(const std::string& name) const { return dir_.path() / name; }

  TempDir dir_;
};

// The tables of a database, by name.
std::vector<std::string> Tables(data::Connection& conn) {
  // Each engine has its own catalogue of tables. The SQLite query leaves out the engine's internal
  // sqlite_ tables, and both sort by name so that two lists can be compared directly.
  const bool pg = conn.driver().Engine() == "postgresql";
  data::Recordset rs = conn.Query(
      pg ? "select tablename from pg_catalog.pg_tables where schemaname = 'public' order by 1"
         : "select name from sqlite_schema where type = 'table' and name not like 'sqlite_%' "
           "order by 1");
  std::vector<std::string> names;
  for (; !rs.Eof(); rs.MoveNext()) names.push_back(rs.Field(0).ToText());
  return names;
}

// Every row of `table` as one line of its fields, in the order of its
// columns.
std::vector<std::string> Rows(data::Connection& conn, const std::string& table) {
  // Rows are sorted by their first column alone, so comparing two databases relies on that column
  // being unique. The table name goes into the statement as it is and must be a plain identifier.
  data::Recordset rs = conn.Query("select * from " + table + " order by 1");
  std::vector<std::string> rows;
  for (; !rs.Eof(); rs.MoveNext()) {
    std::string line;
    for (int i = 0; i < rs.FieldCount(); ++i) {
      const Value& field = rs.Field(i);
      // "<null>" keeps a null apart from an empty text, and the bar after each field keeps
      // neighbouring values from running together. A row of 7 and null reads "7|<null>|".
      line += (field.IsNull() ? "<null>" : field.ToText()) + "|";
    }
    rows.push_back(line);
  }
  return rows;
}

// The site's tables with rows in each, a bulky table so that a SQLite copy
// takes many steps, and the writer's two tables: each of its transactions
// adds a row to writer_log and counts it in writer_total, so a copy that
// mixes two moments shows as a count that doesn't match.
void FillSite(TestDatabase& db) {
  db.Exec("insert into branch (branch_id, branch_name, branch_order) values (1, 'News', 2)");
  db.Exec("insert into branch (branch_id, branch_name, branch_order) values (2, 'Sport', 1)");
  db.Exec(
      "insert into ywusers (user_id, user_name, user_password, user_power, user_branch, "
      "user_order) "
      "values (1, 'admin', 'hash', 9, 1, 1)");
  db.Exec("create table bulk (id integer primary key, body text)");
  db.Exec("create table writer_log (id integer primary key, note text)");
  db.Exec("create table writer_total (n integer)");
  db.Exec("insert into writer_total (n) values (0)");
  // 3000 rows of 2000 bytes come to about 6 MB. One transaction around the inserts spares a commit
  // for each row.
  const std::string body(2000, 'x');
  data::Transaction tx(db.conn());
  for (int i = 1; i <= 3000; ++i) {
    db.Exec("insert into bulk (id, body) values (?, ?)", {Value(i), Value(body)});
  }
  tx.Commit();
}

// Inserts rows in small transactions until told to stop; keeps the first
// failure.
class Writer {
 public:
  // The thread starts inside the initializer list and captures the URL by value, so it doesn't
  // depend on the caller's string. It opens a connection of its own, which keeps its transactions
  // apart from those on the test's connection.
  explicit Writer(const std::string& url)
      : thread_([this, url] {
          try {
            data::Connection conn;
            conn.Open(url);
            while (!stop_) {
              // Only this thread changes written_, so the next id is simply one more. With 40 rows
              // committed it inserts row 41 and sets the total to 41 in the same transaction; any
              // consistent copy therefore has as many log rows as its total says.
              const int64_t n = written_ + 1;
              data::Transaction tx(conn);
              conn.Execute("insert into writer_log (id, note) values (?, ?)",
                           {Value(n), Value("row " + std::to_string(n))});
              conn.Execute("update writer_total set n = ?", {Value(n)});
              tx.Commit();
              // Counted only after the commit, so written() doesn't run ahead of what the database
              // holds.
              written_ = n;
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
          } catch (const std::exception& e) {
            failure_ = e.what();
          }
          // Set after a failure as well as after a normal stop; without it WaitFor() would wait
          // forever for rows that a failed writer can no longer add.
          done_ = true;
        }) {}
  // Destroying a std::thread that is still joinable ends the program, so the destructor joins even
  // when a failed ASSERT leaves the test early.
  ~Writer() { Stop(); }
  void WaitFor(int64_t rows) const {
    while (written_ < rows && !done_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void Stop() {
    stop_ = true;
    // After the first join the thread is no longer joinable, which lets the destructor call Stop()
    // again after a test has done so.
    if (thread_.joinable()) thread_.join();
  }
  int64_t written() const { return written_; }
  // Read this only after Stop(): the string has no lock, and the join is what makes the thread's
  // last write visible.
  const std::string& failure() const { return failure_; }

 private:
  std::atomic<bool> stop_ = false;
  std::atomic<bool> done_ = false;
  std::atomic<int64_t> written_ = 0;
  std::string failure_;
  // Declared last because members are initialized in this order: the thread uses the flags, the
  // counter and the failure text as soon as it starts.
  std::thread thread_;
};

TEST_F(BackupTest, VersionNamesTheProgramAndItsLibraries) {
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"--version"}, std::vector<std::string>{"version"}}) {
    SCOPED_TRACE(words[0]);
    const CommandResult result = Run(words);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // MatchesRegex must match the whole output, so an extra or missing line fails too.
    EXPECT_THAT(result.out,
                MatchesRegex("quillmark [0-9]+\\.[0-9]+\\.[0-9]+\n"
                             "SQLite 3\\.[0-9.]+ \\(run time\\)\n"
                             "libpq [0-9]+\\.[0-9.]+ \\(run time\\)\n"
                             "libsodium [0-9.]+ \\(run time\\)\n"
                             "HTTP: Boost\\.Beast, Boost 1\\.[0-9]+ \\(build time\\)\n"));
    EXPECT_EQ(result.err, "");
  }
  EXPECT_EQ(Run({"version", "extra"}).exit_code, 2);
}

// A backup taken while a writer commits: the writer never fails, and the
// restored copy holds every table as it stood at one moment.
TEST_F(BackupTest, BackupWhileWritingRestoresEveryTable) {
  TestDatabase db;
  FillSite(db);
  const std::string file = File("site.backup").string();
  // Declared after db, so on any way out the writer is stopped before its database goes away.
  Writer writer(db.url());
  // Waiting for five commits makes sure that the writer is at work before the backup starts.
  writer.WaitFor(5);
  const CommandResult backup = Run({"backup", "--db", db.url(), "--to", file});
  // Read before Stop(), so rows committed after this point don't count as written during the
  // backup.
  const int64_t written_during = writer.written();
  writer.Stop();
  ASSERT_EQ(backup.exit_code, 0) << backup.err;
  EXPECT_EQ(backup.out, "Backed up the database to " + file + ".\n");
  EXPECT_EQ(writer.failure(), "");
  EXPECT_GE(written_during, 5);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  ScratchDatabase target = EmptyDatabase();
  const CommandResult restore = Run({"restore", "--db", target.url(), "--from", file});
  ASSERT_EQ(restore.exit_code, 0) << restore.err;
  EXPECT_EQ(restore.out, "Restored " + file + " into the database.\n");

  data::Connection restored;
  restored.Open(target.url());
  const std::vector<std::string> tables = Tables(db.conn());
  ASSERT_EQ(Tables(restored), tables);
  for (const std::string& table : tables) {
    SCOPED_TRACE(table);
    const std::vector<std::string> source_rows = Rows(db.conn(), table);
    const std::vector<std::string> copied_rows = Rows(restored, table);
    // The writer went on after the copy's moment, so only a prefix of its log can match. If the
    // restored total reads "57|", stoll stops at the bar and gives 57: the copy must hold 57 rows,
    // equal to the first 57 of the source. writer_total itself is not compared with the source,
    // which has moved on; the tables the writer leaves alone must match in full.
    if (table == "writer_log") {
      // The rows up to the copy's moment, exactly as the source has them.
      const int64_t total = std::stoll(Rows(restored, "writer_total").at(0));
      ASSERT_EQ(static_cast<int64_t>(copied_rows.size()), total);
      ASSERT_LE(copied_rows.size(), source_rows.size());
      EXPECT_EQ(copied_rows,
                std::vector<std::string>(source_rows.begin(), source_rows.begin() + total));
    } else if (table != "writer_total") {
      EXPECT_EQ(copied_rows, source_rows);
    }
  }
  restored.Close();
}

TEST_F(BackupTest, AnExistingFileIsReplacedOnlyWithForce) {
  TestDatabase db;
  const std::string file = File("site.backup").string();
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // command runs.
  std::ofstream(file) << "an earlier backup";
  const CommandResult refused = Run({"backup", "--db", db.url(), "--to", file});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_THAT(refused.err, HasSubstr(file + " exists; give --force to replace it"));
  EXPECT_EQ(ReadFile(file), "an earlier backup");

  const CommandResult forced = Run({"backup", "--db", db.url(), "--to", file, "--force"});
  EXPECT_EQ(forced.exit_code, 0) << forced.err;
  // These are the opening bytes of a pg_dump custom archive and of a SQLite database file.
  EXPECT_THAT(ReadFile(file), StartsWith(db.on_postgres() ? "PGDMP" : "SQLite format 3"));
  // Nothing but the backup is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
}

TEST_F(BackupTest, RestoreRefusesADatabaseThatHoldsTables) {
  TestDatabase source;
  FillSite(source);
  const std::string file = File("site.backup").string();
  ASSERT_EQ(Run({"backup", "--db", source.url(), "--to", file}).exit_code, 0);

  const struct {
    const char* name;
    bool site_schema;
    const char* arrange;  // run on the target first
  } cases[] = {
      {"site tables with rows", true,
       "insert into branch (branch_id, branch_name, branch_order) values (7, 'Kept', 0)"},
      {"empty site tables, as init leaves them", true, nullptr},
      {"a table of another program", false, "create table other (id integer)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestDatabase target(c.site_schema);
    if (c.arrange != nullptr) target.Exec(c.arrange);
    const std::vector<std::string> before = Tables(target.conn());
    const CommandResult result = Run({"restore", "--db", target.url(), "--from", file});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_THAT(result.err, HasSubstr("the database already holds tables"));
    EXPECT_EQ(Tables(target.conn()), before);
    if (c.site_schema) {
      // The source holds branches 1 and 2, so a partial restore would show up beside or in place
      // of the target's own 7.
      EXPECT_EQ(target.Joined("select branch_id from branch"), c.arrange != nullptr ? "7" : "");
    }
  }
}

TEST_F(BackupTest, RestoreRefusesADamagedSqliteFile) {
  if (TestingOnPostgres()) GTEST_SKIP() << "a SQLite file's check";
  TestDatabase source;
  FillSite(source);
  const std::string file = File("site.backup").string();
  ASSERT_EQ(Run({"backup", "--db", source.url(), "--to", file}).exit_code, 0);
  {
    // Scribbles over a page in the middle of the bulky table.
    std::fstream damage(file, std::ios::in | std::ios::out | std::ios::binary);
    // Opening for both reading and writing keeps the content, where writing alone would truncate
    // the file. The offset is 819208, well inside the roughly 6 MB of data and 8 bytes into a page
    // if pages are 4096 bytes. The block closes the stream, which flushes the damage before the
    // restore reads it.
    damage.seekp(4096 * 200 + 8);
    damage << std::string(64, '\x7f');
  }
  const std::string target = "sqlite:" + File("restored.db").string();
  const CommandResult result = Run({"restore", "--db", target, "--from", file});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_THAT(result.err, HasSubstr("failed its integrity check"));
  // The target didn't exist beforehand, and a refused restore must not leave a half-made database
  // under its name.
  EXPECT_FALSE(fs::exists(File("restored.db")));
}

// The directory entries of the processes whose parent's parent is this
// test: the programs the command it runs has started.
std::vector<fs::path> Grandchildren(const std::string& name) {
  auto parent_of = [](const fs::path& proc) -> std::optional<pid_t> {
    std::ifstream status(proc / "status");
    std::string line;
    while (std::getline(status, line)) {
      // "PPid:" is five characters long, and stol skips the tab after it. A process that ends
      // before its status can be read gives no parent.
      if (line.rfind("PPid:", 0) == 0) return static_cast<pid_t>(std::stol(line.substr(5)));
    }
    return std::nullopt;
  };
  std::vector<fs::path> found;
  // With an error code, a /proc that can't be opened gives an empty loop instead of an exception.
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
    const fs::path proc = entry.path();
    // The kernel ends comm with a newline, so the name is compared with one added.
    if (ReadFile(proc / "comm") != name + "\n") continue;
    const std::optional<pid_t> parent = parent_of(proc);
    if (!parent) continue;
    // The chain is this test, the command, then the tool. An empty optional equals no process id,
    // so a parent that has just ended doesn't match.
    if (parent_of(fs::path("/proc") / std::to_string(*parent)) == getpid()) found.push_back(proc);
  }
  return found;
}

// pg_dump signs in with the password of the URL, which it reads from a
// file of its own: never from its command line or its environment.
TEST_F(BackupTest, PgDumpGetsThePasswordOffTheProcessList) {
  if (!TestingOnPostgres()) GTEST_SKIP() << "PostgreSQL's pg_dump";
  TestDatabase db;
  FillSite(db);
  // The test cluster checks this role's password (scripts/pg-cluster.sh);
  // other test programs give it the same one.
  const std::string role = "quillmark_password_check";
  const std::string password = "the-right-one";
  try {
    // Roles belong to the whole cluster, so another test program may have made this one already.
    // The error is ignored and the next statement sets the password either way.
    db.Exec("create role " + role + " login");
  } catch (const DatabaseError&) {
  }
  db.Exec("alter role " + role + " password '" + password + "'");
  db.Exec("grant select on all tables in schema public to " + role);
  db.Exec("grant select on all sequences in schema public to " + role);
  // The parameters are appended with &, which relies on db.url() already having a query part.
  const std::string url = db.url() + "&user=" + role + "&password=" + password;
  const std::string file = File("site.backup").string();

  // pg_dump waits for this lock, which gives time to look at it.
  std::optional<data::Transaction> hold(std::in_place, db.conn());
  db.Exec("lock table branch in access exclusive mode");
  // The async policy starts the command at once on another thread; a deferred one would not run
  // until get(), and there would be nothing to look at.
  auto backup = std::async(std::launch::async, [&] {
    return Run({"backup", "--db", url, "--to", file});
  });
  std::optional<fs::path> seen;
  // Up to 3000 looks with 10 ms between them give pg_dump about 30 seconds to appear.
  for (int i = 0; i < 3000 && !seen; ++i) {
    for (const fs::path& proc : Grandchildren("pg_dump")) {
      // The program itself, past any wrapper, at work on the dump.
      std::error_code ec;
      const std::string exe = fs::read_symlink(proc / "exe", ec).filename().string();
      // Asking for the dump's own option passes over a short run of pg_dump for another purpose,
      // such as telling its version.
      if (exe == "pg_dump" &&
          ReadFile(proc / "cmdline").find("--format=custom") != std::string::npos) {
        seen = proc;
      }
    }
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string pass_file;
  if (seen) {
    const std::string cmdline = ReadFile(*seen / "cmdline");
    const std::string environ_text = ReadFile(*seen / "environ");
    EXPECT_THAT(cmdline, Not(HasSubstr(password)));
    EXPECT_THAT(environ_text, Not(HasSubstr(password)));
    EXPECT_THAT(environ_text, Not(HasSubstr("PGPASSWORD=")));
    const size_t at = environ_text.find("PGPASSFILE=");
    if (at != std::string::npos) {
      // Entries in environ end with a NUL and "PGPASSFILE=" has 11 characters. With the name at
      // 100 and the NUL at 130, the path starts at 111 and is 130 - 100 - 11 = 19 characters long.
      pass_file = environ_text.substr(at + 11, environ_text.find('\0', at) - at - 11);
    }
    struct stat info {};
    EXPECT_EQ(::stat(pass_file.c_str(), &info), 0) << pass_file;
    // The mask drops the file type bits, leaving read and write for the owner alone. The check has
    // to come while pg_dump is still held up, since the file is gone after the backup.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  // The lock must go before anything waits for the backup. An ASSERT that returned earlier would
  // hang: the future's destructor waits for the command, which waits for pg_dump, which waits for
  // this lock.
  hold.reset();
  const CommandResult result = backup.get();
  ASSERT_TRUE(seen) << "pg_dump was never seen running";
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_FALSE(fs::exists(pass_file)) << "the password file outlived the backup";
  EXPECT_FALSE(fs::exists(fs::path(pass_file).parent_path()));
}

// A program PATH finds first, in place of PostgreSQL's own.
void FakeTool(const fs::path& folder, const std::string& name, const std::string& says) {
  const fs::path path = folder / name;
  // The script prints the same text whatever its arguments. The text stands in single quotes, so
  // it must not contain one itself.
  std::ofstream(path) << "#!/bin/sh\necho '" << says << "'\n";
  fs::permissions(path, fs::perms::owner_all);
}

TEST_F(BackupTest, AMissingOrOlderPgDumpIsNamedPlainly) {
  if (!TestingOnPostgres()) GTEST_SKIP() << "PostgreSQL's pg_dump";
  // Without tables, so that a restore gets as far as its program.
  TestDatabase db(/*with_schema=*/false);
  const std::string path = EnvOrEmpty("PATH");
  const struct {
    const char* name;
    const char* command;
    const char* says;  // nullptr: no such program
    const char* message;
  } cases[] = {
      {"old pg_dump", "backup", "pg_dump (PostgreSQL) 9.6.24", "is of PostgreSQL 9.6, older than"},
      {"old pg_restore", "restore", "pg_restore (PostgreSQL) 11.2", "is of PostgreSQL 11, older"},
      {"pg_dump without a version", "backup", "pg_dump: hello", "did not tell its version"},
      {"no pg_dump", "backup", nullptr, "pg_dump was not found on PATH"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir bin;
    const std::string tool = std::string(c.command) == "backup" ? "pg_dump" : "pg_restore";
    if (c.says != nullptr) FakeTool(bin.path(), tool, c.says);
    const fs::path file = File(c.name);
    // The archive's opening bytes stand in for a real backup, enough for the restore to get to the
    // check of its program.
    if (std::string(c.command) == "restore") std::ofstream(file) << "PGDMP";
    // A fake tool's folder goes in front of the real PATH, so the fake is found first. For the
    // missing program, PATH is the empty folder alone, which hides an installed pg_dump.
    const CommandResult result =
        Run({c.command, "--db", db.url(), std::string(c.command) == "backup" ? "--to" : "--from",
             file.string()},
            {{"PATH", c.says != nullptr ? bin.path().string() + ":" + path : bin.path().string()}});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_THAT(result.err, HasSubstr(c.message));
    EXPECT_THAT(result.err, HasSubstr("or newer (Debian: postgresql-client)"));
    if (std::string(c.command) == "backup") {
      EXPECT_FALSE(fs::exists(file));
    }
  }
}

TEST(PgToolVersionTest, ReadsTheVersionAndComparesMajors) {
  // From version 10 on the number is major * 10000 + minor, so 15.4 gives 150004. Before that it
  // has three parts: 9.6.24 gives 9 * 10000 + 6 * 100 + 24 = 90624. A beta or devel build counts
  // as minor 0.
  const struct {
    const char* says;
    std::optional<int> version;
  } cases[] = {
      {"pg_dump (PostgreSQL) 15.4 (Debian 15.4-1.pgdg120+1)\n", 150004},
      {"pg_restore (PostgreSQL) 9.6.24\n", 90624},
      {"pg_dump (PostgreSQL) 17beta1", 170000},
      {"pg_dump (PostgreSQL) 16devel", 160000},
      {"pg_dump: no version here\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    EXPECT_EQ(cli::PgToolVersion(c.says), c.version);
  }
  EXPECT_TRUE(cli::PgToolFitsServer(150004, 150012));  // same major, older minor
  EXPECT_TRUE(cli::PgToolFitsServer(160000, 150004));
  // The tool comes first and the server second. Major 14 can't serve 15, however high its minor
  // number is.
  EXPECT_FALSE(cli::PgToolFitsServer(140011, 150004));
  EXPECT_FALSE(cli::PgToolFitsServer(90624, 100001));
  EXPECT_TRUE(cli::PgToolFitsServer(100001, 90624));
  EXPECT_FALSE(cli::PgToolFitsServer(90524, 90624));  // 9.5 is older than 9.6
}

}  // namespace
}  // namespace quillmark::testing

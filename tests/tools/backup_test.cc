// Backup and restore: a copy taken while a writer commits holds one moment
// of every table, an existing file is replaced only when asked, a restore
// refuses a database that holds tables and a damaged SQLite file, and
// PostgreSQL's programs get the password unseen and are named plainly when
// missing or too old.
#include "tools/backup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "data/recordset.h"
#include "quillmark/errors.h"
#include "testing/test_support.h"
#include "tools/backup_fixture.h"

namespace quillmark::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace fs = std::filesystem;

class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (TestingOnPostgres() && !HasPgTools()) {
      GTEST_SKIP() << "pg_dump and pg_restore are not on PATH (Debian: postgresql-client)";
    }
  }

  fs::path File(const std::string& name) const { return dir_.path() / name; }

  TempDir dir_;
};

// What the call threw as quillmark::Error, which the command reports and
// ends with exit status 1; "" when it returned.
std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& e) {
    return e.what();
  }
  return "";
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
  explicit Writer(const std::string& url)
      : thread_([this, url] {
          try {
            data::Connection conn;
            conn.Open(url);
            while (!stop_) {
              const int64_t n = written_ + 1;
              data::Transaction tx(conn);
              conn.Execute("insert into writer_log (id, note) values (?, ?)",
                           {Value(n), Value("row " + std::to_string(n))});
              conn.Execute("update writer_total set n = ?", {Value(n)});
              tx.Commit();
              Tell([&] { written_ = n; });
              // A rate, not a wait: a writer that never paused would leave
              // a step-by-step copy of the file no moment to finish in.
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
          } catch (const std::exception& e) {
            failure_ = e.what();
          }
          Tell([&] { done_ = true; });
        }) {}
  ~Writer() { Stop(); }
  // Until `rows` are committed, or the writer has stopped.
  void WaitFor(int64_t rows) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return written_ >= rows || done_; });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int64_t written() {
    std::lock_guard lock(mutex_);
    return written_;
  }
  const std::string& failure() const { return failure_; }

 private:
  template <class Change>
  void Tell(Change change) {
    {
      std::lock_guard lock(mutex_);
      change();
    }
    changed_.notify_all();
  }

  std::atomic<bool> stop_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;    // guarded by mutex_
  int64_t written_ = 0;  // guarded by mutex_; the writer's own thread reads it freely
  std::string failure_;
  std::thread thread_;
};

// A backup taken while a writer commits: the writer never fails, and the
// restored copy holds every table as it stood at one moment.
TEST_F(BackupTest, BackupWhileWritingRestoresEveryTable) {
  TestDatabase db;
  FillSite(db);
  const std::string file = File("site.backup").string();
  Writer writer(db.url());
  writer.WaitFor(5);
  const std::string backup = ErrorOf([&] { tools::BackupDatabase(db.url(), file, false); });
  const int64_t written_during = writer.written();
  writer.Stop();
  ASSERT_EQ(backup, "");
  EXPECT_EQ(writer.failure(), "");
  EXPECT_GE(written_during, 5);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  ScratchDatabase target = EmptyDatabase();
  ASSERT_EQ(ErrorOf([&] { tools::RestoreDatabase(target.url(), file); }), "");

  data::Connection restored;
  restored.Open(target.url());
  const std::vector<std::string> tables = Tables(db.conn());
  ASSERT_EQ(Tables(restored), tables);
  for (const std::string& table : tables) {
    SCOPED_TRACE(table);
    const std::vector<std::string> source_rows = Rows(db.conn(), table);
    const std::vector<std::string> copied_rows = Rows(restored, table);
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

TEST_F(BackupTest, AnExistingFileIsReplacedOnlyWhenAsked) {
  TestDatabase db;
  const std::string file = File("site.backup").string();
  std::ofstream(file) << "an earlier backup";
  EXPECT_THAT(ErrorOf([&] { tools::BackupDatabase(db.url(), file, false); }),
              HasSubstr(file + " exists; give --force to replace it"));
  EXPECT_EQ(ReadFile(file), "an earlier backup");

  EXPECT_EQ(ErrorOf([&] { tools::BackupDatabase(db.url(), file, true); }), "");
  EXPECT_THAT(ReadFile(file), StartsWith(db.on_postgres() ? "PGDMP" : "SQLite format 3"));
  // Nothing but the backup is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
}

TEST_F(BackupTest, RestoreRefusesADatabaseThatHoldsTables) {
  TestDatabase source;
  FillSite(source);
  const std::string file = File("site.backup").string();
  ASSERT_EQ(ErrorOf([&] { tools::BackupDatabase(source.url(), file, false); }), "");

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
    EXPECT_THAT(ErrorOf([&] { tools::RestoreDatabase(target.url(), file); }),
                HasSubstr("the database already holds tables"));
    EXPECT_EQ(Tables(target.conn()), before);
    if (c.site_schema) {
      EXPECT_EQ(target.Joined("select branch_id from branch"), c.arrange != nullptr ? "7" : "");
    }
  }
}

TEST_F(BackupTest, RestoreRefusesADamagedSqliteFile) {
  if (TestingOnPostgres()) GTEST_SKIP() << "a SQLite file's check";
  TestDatabase source;
  FillSite(source);
  const std::string file = File("site.backup").string();
  ASSERT_EQ(ErrorOf([&] { tools::BackupDatabase(source.url(), file, false); }), "");
  {
    // Scribbles over a page in the middle of the bulky table.
    std::fstream damage(file, std::ios::in | std::ios::out | std::ios::binary);
    damage.seekp(4096 * 200 + 8);
    damage << std::string(64, '\x7f');
  }
  const std::string target = "sqlite:" + File("restored.db").string();
  EXPECT_THAT(ErrorOf([&] { tools::RestoreDatabase(target, file); }),
              HasSubstr("failed its integrity check"));
  EXPECT_FALSE(fs::exists(File("restored.db")));
}

// The directory entries of the processes named `name` whose parent is this
// test: the programs the tools it calls have started.
std::vector<fs::path> Children(const std::string& name) {
  auto parent_of = [](const fs::path& proc) -> std::optional<pid_t> {
    std::ifstream status(proc / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("PPid:", 0) == 0) return static_cast<pid_t>(std::stol(line.substr(5)));
    }
    return std::nullopt;
  };
  std::vector<fs::path> found;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
    const fs::path proc = entry.path();
    if (ReadFile(proc / "comm") != name + "\n") continue;
    if (parent_of(proc) == getpid()) found.push_back(proc);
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
    db.Exec("create role " + role + " login");
  } catch (const DatabaseError&) {
  }
  db.Exec("alter role " + role + " password '" + password + "'");
  db.Exec("grant select on all tables in schema public to " + role);
  db.Exec("grant select on all sequences in schema public to " + role);
  const std::string url = db.url() + "&user=" + role + "&password=" + password;
  const std::string file = File("site.backup").string();

  // pg_dump waits for this lock, which gives time to look at it.
  std::optional<data::Transaction> hold(std::in_place, db.conn());
  db.Exec("lock table branch in access exclusive mode");
  auto backup = std::async(std::launch::async, [&] {
    return ErrorOf([&] { tools::BackupDatabase(url, file, false); });
  });
  std::optional<fs::path> seen;
  for (int i = 0; i < 3000 && !seen; ++i) {
    for (const fs::path& proc : Children("pg_dump")) {
      // The program itself, past any wrapper, at work on the dump.
      std::error_code ec;
      const std::string exe = fs::read_symlink(proc / "exe", ec).filename().string();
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
      pass_file = environ_text.substr(at + 11, environ_text.find('\0', at) - at - 11);
    }
    struct stat info {};
    EXPECT_EQ(::stat(pass_file.c_str(), &info), 0) << pass_file;
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  hold.reset();
  const std::string result = backup.get();
  ASSERT_TRUE(seen) << "pg_dump was never seen running";
  EXPECT_EQ(result, "");
  EXPECT_FALSE(fs::exists(pass_file)) << "the password file outlived the backup";
  EXPECT_FALSE(fs::exists(fs::path(pass_file).parent_path()));
}

// A program PATH finds first, in place of PostgreSQL's own.
void FakeTool(const fs::path& folder, const std::string& name, const std::string& says) {
  const fs::path path = folder / name;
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
    const bool backup = std::string(c.command) == "backup";
    const std::string tool = backup ? "pg_dump" : "pg_restore";
    if (c.says != nullptr) FakeTool(bin.path(), tool, c.says);
    const fs::path file = File(c.name);
    if (!backup) std::ofstream(file) << "PGDMP";
    std::string error;
    {
      EnvOverride on_path(
          "PATH", c.says != nullptr ? bin.path().string() + ":" + path : bin.path().string());
      error = ErrorOf([&] {
        if (backup) {
          tools::BackupDatabase(db.url(), file.string(), false);
        } else {
          tools::RestoreDatabase(db.url(), file.string());
        }
      });
    }
    EXPECT_THAT(error, HasSubstr(c.message));
    EXPECT_THAT(error, HasSubstr("or newer (Debian: postgresql-client)"));
    if (backup) {
      EXPECT_FALSE(fs::exists(file));
    }
  }
}

}  // namespace
}  // namespace quillmark::testing

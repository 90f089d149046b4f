// quillmark backup and restore as commands: what they print, their exit
// codes and --force; the copying itself is tested with the tools
// (tests/tools/backup_test.cc). And quillmark version.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "tools/backup_fixture.h"

namespace quillmark::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

namespace fs = std::filesystem;

class BackupTest : public CliTest {
 protected:
  // A skip in SetUp() keeps the test body from running. SQLite runs need no outside program and go
  // ahead without the tools.
  void SetUp() override {
    if (TestingOnPostgres() && !HasPgTools()) {
      GTEST_SKIP() << "pg_dump and pg_restore are not on PATH (Debian: postgresql-client)";
    }
  }

  fs::path File(const std::string& name) const { return dir_.path() / name; }

  TempDir dir_;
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

// A backup restored into an empty database, each command saying what it
// did; a second restore there finds the tables the first put in and fails.
TEST_F(BackupTest, BackupAndRestoreSayWhatTheyDid) {
  TestDatabase db;
  db.Exec("insert into branch (branch_id, branch_name, branch_order) values (1, 'News', 2)");
  const std::string file = File("site.backup").string();
  const CommandResult backup = Run({"backup", "--db", db.url(), "--to", file});
  ASSERT_EQ(backup.exit_code, 0) << backup.err;
  EXPECT_EQ(backup.out, "Backed up the database to " + file + ".\n");

  ScratchDatabase target = EmptyDatabase();
  const CommandResult restore = Run({"restore", "--db", target.url(), "--from", file});
  ASSERT_EQ(restore.exit_code, 0) << restore.err;
  EXPECT_EQ(restore.out, "Restored " + file + " into the database.\n");
  data::Connection restored;
  restored.Open(target.url());
  EXPECT_EQ(Tables(restored), Tables(db.conn()));
  EXPECT_EQ(Rows(restored, "branch"), Rows(db.conn(), "branch"));
  restored.Close();

  const CommandResult again = Run({"restore", "--db", target.url(), "--from", file});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_THAT(again.err, HasSubstr("the database already holds tables"));
}

TEST_F(BackupTest, AnExistingFileIsReplacedOnlyWithForce) {
  TestDatabase db;
  const std::string file = File("site.backup").string();
  std::ofstream(file) << "an earlier backup";
  const CommandResult refused = Run({"backup", "--db", db.url(), "--to", file});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_THAT(refused.err, HasSubstr(file + " exists; give --force to replace it"));
  EXPECT_EQ(ReadFile(file), "an earlier backup");

  const CommandResult forced = Run({"backup", "--db", db.url(), "--to", file, "--force"});
  EXPECT_EQ(forced.exit_code, 0) << forced.err;
  EXPECT_EQ(forced.out, "Backed up the database to " + file + ".\n");
}

}  // namespace
}  // namespace quillmark::testing

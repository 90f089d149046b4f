// `quillmark init --admin --demo` and `quillmark serve` as commands.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "data/recordset.h"
#include "passwords/passwords.h"
#include "testing/test_support.h"

namespace quillmark::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(ServeCommandTest, InitCreatesTheFirstAdministratorAndDemoDataOnce) {
  TempDir dir;
  std::string url = "sqlite:" + (dir.path() / "site.db").string();
  CommandResult first = RunQuillmark({"init", "--db", url, "--admin", "admin", "--demo"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const std::string marker = "with the password ";
  size_t at = first.out.find(marker);
  ASSERT_NE(at, std::string::npos) << first.out;
  at += marker.size();
  // The password runs from the end of the marker to the next space in the output.
  std::string password = first.out.substr(at, first.out.find(' ', at) - at);
  EXPECT_EQ(password.size(), 16u);
  EXPECT_THAT(first.out, HasSubstr("Added demonstration branches and categories."));

  data::Connection conn;
  conn.Open(url);
  data::Recordset rs = conn.Query("select user_password, user_power from ywusers");
  // An assertion, since without a row there are no fields to read below.
  ASSERT_FALSE(rs.Eof());
  // The stored value is checked through Verify, not compared with the printed password.
  EXPECT_TRUE(passwords::Verify(rs.Field("user_password").ToText(), password));
  EXPECT_EQ(rs.Field("user_power").ToText(), "9");
  // An SQLite statement still being read keeps a shared lock on the file, which the init commands
  // below use too.
  rs.Close();

  // A name already taken exits with 1, apart from the 2 that wrong usage gives.
  CommandResult again = RunQuillmark({"init", "--db", url, "--admin", "admin"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_THAT(again.err, HasSubstr("exists already"));
  CommandResult demo_again = RunQuillmark({"init", "--db", url, "--demo"});
  EXPECT_EQ(demo_again.exit_code, 1);
}

TEST(ServeCommandTest, WrongUsageExitsTwoWithTheUsage) {
  // In turn: no database, an option without its value, a listen address that names no port, and an
  // unknown option.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"serve"}, std::vector<std::string>{"serve", "--db"},
        std::vector<std::string>{"serve", "--db", "sqlite:x.db", "--listen", "nowhere"},
        std::vector<std::string>{"serve", "--db", "sqlite:x.db", "--bogus"}}) {
    // The override keeps a QUILLMARK_DB set in the tester's own environment from standing in for
    // the missing --db.
    CommandResult result = RunQuillmark(args, {{"QUILLMARK_DB", ""}});
    EXPECT_EQ(result.exit_code, 2) << args.size();
    EXPECT_THAT(result.err, HasSubstr("Usage: quillmark serve"));
    // After an error the usage goes to standard error alone; asked for with --help, it is ordinary
    // output and exits with 0.
    EXPECT_EQ(result.out, "");
  }
  CommandResult help = RunQuillmark({"serve", "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_THAT(help.out, StartsWith("Usage: quillmark serve"));
}

TEST(ServeCommandTest, ADatabaseWithoutTheSiteTablesIsRefused) {
  TempDir dir;
  std::string url = "sqlite:" + (dir.path() / "empty.db").string();
  // Port 0 asks the system for a free port, so the command can't fail over one in use and hide the
  // refusal tested here.
  CommandResult result = RunQuillmark({"serve", "--db", url, "--listen", "127.0.0.1:0"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_THAT(result.err, HasSubstr("quillmark init"));
}

}  // namespace
}  // namespace quillmark::testing

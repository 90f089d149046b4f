#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "cli_fixture.h"
#include "data/recordset.h"
#include "passwords/passwords.h"

namespace quillmark::testing {
namespace {

using ::testing::HasSubstr;

using InitTest = CliTest;

TEST_F(InitTest, CreatesTheTablesOnceThenChangesNothing) {
  TempDir dir;
  std::string url = "sqlite:" + (dir.path() / "site.db").string();
  CommandResult first = Run({"init", "--db", url});
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out, "Created the site tables.\n");
  EXPECT_EQ(first.err, "");

  CommandResult second = Run({"init", "--db", url});
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.out, "The site tables already exist; they were left unchanged.\n");

  data::Connection conn;
  conn.Open(url);
  for (const char* table : {"jwclass", "article", "branch", "ywusers"}) {
    SCOPED_TRACE(table);
    data::Recordset rs = conn.Query(std::string("select count(*) from ") + table);
    EXPECT_EQ(rs.Field(0).ToText(), "0");  // tables without rows
  }
}

TEST_F(InitTest, DatabaseDefaultsToTheEnvironment) {
  TempDir dir;
  std::string url = "sqlite:" + (dir.path() / "site.db").string();
  CommandResult result = Run({"init"}, {{"QUILLMARK_DB", url}});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "Created the site tables.\n");
}

TEST_F(InitTest, CreatesTheFirstAdministratorAndDemoDataOnce) {
  TempDir dir;
  std::string url = "sqlite:" + (dir.path() / "site.db").string();
  CommandResult first = Run({"init", "--db", url, "--admin", "admin", "--demo"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const std::string marker = "with the password ";
  size_t at = first.out.find(marker);
  ASSERT_NE(at, std::string::npos) << first.out;
  at += marker.size();
  std::string password = first.out.substr(at, first.out.find(' ', at) - at);
  EXPECT_EQ(password.size(), 16u);
  EXPECT_THAT(first.out, HasSubstr("Added demonstration branches and categories."));

  data::Connection conn;
  conn.Open(url);
  data::Recordset rs = conn.Query("select user_password, user_power from ywusers");
  ASSERT_FALSE(rs.Eof());
  EXPECT_TRUE(passwords::Verify(rs.Field("user_password").ToText(), password));
  EXPECT_EQ(rs.Field("user_power").ToText(), "9");
  rs.Close();

  CommandResult again = Run({"init", "--db", url, "--admin", "admin"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_THAT(again.err, HasSubstr("exists already"));
  CommandResult demo_again = Run({"init", "--db", url, "--demo"});
  EXPECT_EQ(demo_again.exit_code, 1);
}

TEST_F(InitTest, FailuresExitOneWithoutShowingPasswords) {
  TempDir dir;
  const std::vector<std::string> urls = {
      "sqlite:" + (dir.path() / "missing" / "site.db").string(),
      "postgresql://admin:s3cr%21t@127.0.0.1:1/site",
      "postgresql://127.0.0.1:1/site?user=admin&password=s3cr!t",
      "host=127.0.0.1 port=1 password='s3cr!t' dbname=site",
  };
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    CommandResult result = Run({"init", "--db", url});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with("quillmark: ")) << result.err;
    EXPECT_EQ(result.err.find("s3cr"), std::string::npos) << result.err;
  }
}

TEST_F(InitTest, WrongUsageExitsTwo) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"init"}, std::vector<std::string>{"init", "site.db"},
        std::vector<std::string>{"init", "--db", "sqlite:x.db", "--bogus"},
        // --demo is never taken for the name --admin lacks.
        std::vector<std::string>{"init", "--db", "sqlite:x.db", "--admin", "--demo"}}) {
    CommandResult result = Run(args);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_NE(result.err.find("Usage: quillmark init"), std::string::npos) << result.err;
  }
  CommandResult help = Run({"init", "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: quillmark init")) << help.out;
}

}  // namespace
}  // namespace quillmark::testing

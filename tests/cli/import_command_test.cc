// quillmark import and export from the shell: the report and the site
// check on stdout, the exit codes, a round trip through the files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "cli_fixture.h"
#include "testing/control_names.h"

namespace quillmark::testing {
namespace {

using ::testing::HasSubstr;

class ImportCommandTest : public CliTest {
 protected:
  void WriteFile(const std::string& name, const std::string& text) {
    std::ofstream(files_.path() / name, std::ios::binary) << text;
  }
  TestDatabase db_;
  TempDir files_;
};

TEST_F(ImportCommandTest, RefusedRowsAreReportedTheRestImportedAndTheExitIsOne) {
  WriteFile("branch.csv", "branch_id,branch_name,branch_order,remark\r\n1,a,1,x\r\n2,b,many,y\r\n");
  const CommandResult result = Run({"import", "--db", db_.url(), "--from", files_.path().string()});
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_THAT(result.out, HasSubstr("branch: 1 of 2 rows\n"));
  EXPECT_THAT(result.out, HasSubstr("skipped (--add-columns adds them): \"remark\"\n"));
  EXPECT_THAT(result.out, HasSubstr("branch row 2 (line 3), column branch_order: "));
  EXPECT_THAT(result.out, HasSubstr("jwclass: not in the source\n"));
  EXPECT_THAT(result.out, HasSubstr("\nSite check:\n"));
  EXPECT_EQ(result.err, "quillmark: 1 row was refused (listed above); the rest was imported\n");
  EXPECT_EQ(db_.Joined("select branch_name from branch"), "a");
}

// Column names from the source reach the report with their controls
// written out.
TEST_F(ImportCommandTest, TheReportWritesOutTheControlsOfSourceText) {
  std::string header = "branch_id,branch_name,branch_order";
  std::string row = "1,a,1";
  std::string shown;
  for (const ControlName& name : kControlNames) {
    header += ",\"" + name.stored + "\"";
    row += ",x";
    if (!shown.empty()) shown += ", ";
    shown += "\"" + name.plain + "\"";
  }
  WriteFile("branch.csv", header + "\r\n" + row + "\r\n");
  const CommandResult result = Run({"import", "--db", db_.url(), "--from", files_.path().string()});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("skipped (--add-columns adds them): " + shown + "\n"));
  EXPECT_EQ(RawControls(result.out), "");
  EXPECT_EQ(db_.Joined("select branch_name from branch"), "a");
}

TEST_F(ImportCommandTest, AnExportImportsIntoAnotherSiteAndTheAccountsNeedPasswords) {
  db_.Exec("insert into branch (branch_id, branch_name, branch_order) values (4, 'b', 1)");
  db_.Exec(
      "insert into ywusers (user_id, user_name, user_password, user_power) values "
      "(2, 'u', 'pw', 9)");
  const std::string dir = (files_.path() / "out").string();
  const CommandResult exported = Run({"export", "--db", db_.url(), "--to", dir});
  EXPECT_EQ(exported.exit_code, 0) << exported.err;
  EXPECT_THAT(exported.out, HasSubstr("ywusers.csv: 1 rows\n"));
  EXPECT_THAT(exported.out, HasSubstr("Passwords are never exported"));

  TestDatabase copy(/*with_schema=*/false);
  const CommandResult imported = Run({"import", "--db", copy.url(), "--from", dir});
  EXPECT_EQ(imported.exit_code, 0) << imported.err;
  EXPECT_THAT(imported.out, HasSubstr("1 imported account has no password"));
  EXPECT_EQ(copy.Joined("select user_name || ':' || coalesce(user_password, 'none') from ywusers"),
            "u:none");
  EXPECT_EQ(copy.Joined("select branch_id from branch"), "4");

  // Once the site holds departments, a second import is refused whole.
  const CommandResult again = Run({"import", "--db", copy.url(), "--from", dir});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_THAT(again.err, HasSubstr("the site holds 1 departments already"));
  EXPECT_EQ(copy.Scalar("select count(*) from qm_history"), "1");
}

TEST_F(ImportCommandTest, WrongUsageExitsTwo) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"import", "--db", db_.url()},
        {"import", "--db", db_.url(), "--from", "x", "extra"},
        {"export", "--db", db_.url()},
        {"import", "--db", db_.url(), "--from"}}) {
    const CommandResult result = Run(args);
    EXPECT_EQ(result.exit_code, 2) << args.size();
  }
  EXPECT_EQ(Run({"import", "--help"}).exit_code, 0);
  EXPECT_EQ(Run({"export", "--help"}).exit_code, 0);
}

}  // namespace
}  // namespace quillmark::testing

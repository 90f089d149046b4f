// quillmark branch: each subcommand on a site database, its output, its
// history entries under the system account, and its exit codes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli_fixture.h"
#include "testing/control_names.h"

namespace quillmark::testing {
namespace {

using ::testing::HasSubstr;

class BranchCommandTest : public CliTest {
 protected:
  CommandResult Branch(std::vector<std::string> args) {
    // The words must start with a subcommand, because --db goes in behind it: {"add", "--name",
    // "x"} becomes branch add --db URL --name x. With an empty list, begin() + 2 would lie past
    // the end.
    args.insert(args.begin(), "branch");
    args.insert(args.begin() + 2, {"--db", db_.url()});
    return Run(args);
  }
  std::string Rows() {
    return db_.Joined(
        "select branch_id || ':' || branch_name || ':' || branch_order from branch "
        "order by branch_id");
  }
  TestDatabase db_;
};

TEST_F(BranchCommandTest, SubcommandsChangeAndListTheDepartmentsWithTheirEntries) {
  // Both accounts point at department 2 before it exists. They show up in its count once it is
  // added, and department 1 stays unused so that it can be removed.
  db_.Exec("insert into ywusers (user_id, user_name, user_branch) values (1, 'a', 2), (2, 'b', 2)");
  struct Step {
    std::vector<std::string> args;
    std::string out;
  };
  // The steps share one database and build on each other, so their order matters. The first name
  // loses its outer spaces, a missing --order means 0, and the columns of the plain list are id,
  // order, name, categories and accounts, as the JSON form names them.
  const Step steps[] = {
      {{"add", "--name", " 研发部 ", "--order", "5"}, "1\n"},
      {{"add", "--name", "财务"}, "2\n"},
      {{"list"}, "1\t5\t研发部\t0\t0\n2\t0\t财务\t0\t2\n"},
      {{"rename", "--id", "2", "--name", "财务\"处"}, ""},
      {{"order", "--id", "2", "--order", "-9"}, ""},
      {{"list", "--json"},
       "[{\"id\":1,\"order\":5,\"name\":\"研发部\",\"categories\":0,\"accounts\":0},"
       "{\"id\":2,\"order\":-9,\"name\":\"财务\\\"处\",\"categories\":0,\"accounts\":2}]\n"},
      {{"remove", "--id", "1"}, ""},
      {{"list"}, "2\t-9\t财务\"处\t0\t2\n"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.args.front());
    const CommandResult result = Branch(step.args);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, step.out);
    EXPECT_EQ(result.err, "");
  }
  // The command runs under the same system account as the test, so its entries must carry this
  // login name.
  const passwd* account = getpwuid(geteuid());
  ASSERT_NE(account, nullptr);
  // Five changes leave five entries, and the three list steps leave none. An entry reads as
  // action, object id, user id 0, login name and client, such as "add 1 0 NAME command line".
  EXPECT_EQ(db_.Joined("select action || ' ' || object_id || ' ' || user_id || ' ' || user_name "
                       "|| ' ' || client from qm_history order by entry_id"),
            FillIn("add 1 0 {u} command line,add 2 0 {u} command line,rename 2 0 {u} command "
                   "line,order 2 0 {u} command line,remove 1 0 {u} command line",
                   {{"u", account->pw_name}}));
}

// Names the pages stored before the name rules: the list shows each control
// written out, its JSON as JSON's escapes, and the rest as it was.
TEST_F(BranchCommandTest, ListWritesOutTheControlsOfStoredNames) {
  std::string lines;
  std::string json = "[";
  AddControlNamedDepartments(db_);
  int id = 0;
  for (const ControlName& name : kControlNames) {
    ++id;
    lines += std::to_string(id) + "\t1\t" + name.plain + "\t0\t0\n";
    if (id > 1) json += ',';
    json += "{\"id\":" + std::to_string(id) + ",\"order\":1,\"name\":\"" + name.json +
            "\",\"categories\":0,\"accounts\":0}";
  }
  const CommandResult list = Branch({"list"});
  EXPECT_EQ(list.exit_code, 0) << list.err;
  EXPECT_EQ(list.out, lines);
  EXPECT_EQ(RawControls(list.out), "");
  const CommandResult listed_json = Branch({"list", "--json"});
  EXPECT_EQ(listed_json.out, json + "]\n");
  EXPECT_EQ(RawControls(listed_json.out), "");
}

TEST_F(BranchCommandTest, ARefusalPrintsItsSentenceExitsOneAndChangesNothing) {
  db_.Exec("insert into branch (branch_id, branch_name, branch_order) values (1, '办公室', 5)");
  db_.Exec("insert into jwclass (class_name, class_order, isshow, branch_id) values ('c', 0, ?, 1)",
           {Value(true)});
  struct Case {
    std::vector<std::string> args;
    std::string sentence;
  };
  const Case cases[] = {
      {{"add", "--name", "  "}, "部门名称不能为空。"},
      {{"add", "--name", "a\nb"}, "部门名称不能含有换行、制表符等控制字符。"},
      {{"rename", "--id", "1", "--name", "a\x1b[2J"}, "部门名称不能含有换行、制表符等控制字符。"},
      {{"remove", "--id", "1"}, "部门「办公室」还有 1 个栏目、0 个管理员在用，不能删除。"},
      {{"rename", "--id", "9", "--name", "x"}, "没有找到这个部门！"},
      {{"order", "--id", "1", "--order", "40000"}, "排序必须是 -32768 到 32767 之间的整数。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    const CommandResult result = Branch(c.args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "quillmark: " + c.sentence + "\n");
  }
  EXPECT_EQ(Rows(), "1:办公室:5");
  EXPECT_EQ(db_.Scalar("select count(*) from qm_history"), "0");
}

TEST_F(BranchCommandTest, UsageMistakesExitTwoAndHelpGoesToStdout) {
  // The cases cover a missing or unknown subcommand, options that belong to another subcommand, a
  // stray word, missing required options and ids that aren't whole numbers.
  const std::vector<std::string> mistakes[] = {
      {"branch"},
      {"branch", "drop", "--db", db_.url()},
      {"branch", "list", "--db", db_.url(), "--name", "x"},
      {"branch", "list", "--db", db_.url(), "extra"},
      {"branch", "add", "--db", db_.url()},
      {"branch", "rename", "--db", db_.url(), "--id", "1"},
      {"branch", "order", "--db", db_.url(), "--id", "1"},
      {"branch", "remove", "--db", db_.url(), "--id", "1.5"},
      {"branch", "remove", "--db", db_.url(), "--id", ""},
      {"branch", "add", "--db", db_.url(), "--name", "x", "--json"},
      {"branch", "list"},  // no database
  };
  for (const std::vector<std::string>& args : mistakes) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const CommandResult result = Run(args);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with("quillmark: ")) << result.err;
    EXPECT_THAT(result.err, HasSubstr("Usage: quillmark branch list"));
  }
  // The last form lacks both --db and --name, yet help is printed with exit code 0: the request
  // for help comes before the check for required options.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"branch", "--help"}, std::vector<std::string>{"help", "branch"},
        std::vector<std::string>{"branch", "add", "--help"}}) {
    const CommandResult result = Run(args);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(result.out.starts_with("Usage: quillmark branch list")) << result.out;
  }
  EXPECT_THAT(Run({"--help"}).out, HasSubstr("  branch list|add|rename|order|remove"));
  // The add with a stray --json had a valid name, so a count of 0 shows that the mistake was
  // caught before anything was written.
  EXPECT_EQ(db_.Scalar("select count(*) from branch"), "0");
}

}  // namespace
}  // namespace quillmark::testing

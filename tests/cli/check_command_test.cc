// quillmark check: the report in text and in JSON (read back by python3),
// --repair's changes and entry, and the exit codes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "history/history.h"
#include "testing/control_names.h"
#include "tools/site_fixture.h"

namespace quillmark::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Reads the JSON with python3 and writes each top-level member on a line:
// objects as key=value pairs, arrays in brackets split by ';', scalars as
// JSON. Fails on anything json.load refuses.
constexpr char kFlatten[] = R"(import json, sys
def flat(v):
    if isinstance(v, dict):
        return ' '.join(k + '=' + flat(x) for k, x in v.items())
    if isinstance(v, list):
        return '[' + ';'.join(flat(x) for x in v) + ']'
    return json.dumps(v, ensure_ascii=False)
report = json.load(open(sys.argv[1], encoding='utf-8'))
for key, value in report.items():
    print(key + ': ' + flat(value))
)";

constexpr char kDamagedJson[] =
    "clean: false\n"
    "findings: 9\n"
    "paths: [id=1 class_path=\"0\" expected_path=\"0\" path_differs=false child_differs=true;"
    "id=3 class_path=\"0,1\" expected_path=\"0,1,2\" path_differs=true child_differs=false]\n"
    "orphans: [id=7 parent=99]\n"
    "loops: [[5;6]]\n"
    "stray_articles: [article_id=12 class_id=77]\n"
    "null_user_order: [id=3 name=\"noorder\"]\n"
    "broken_names: [id=4 name=\"ab\u200bc\"]\n"
    "name_collisions: [key=\"bob\" accounts=[id=5 name=\"Ｂｏｂ\";id=6 name=\"bob\"]]\n"
    "categories_without_department: []\n"
    "accounts_without_department: []\n"
    "unused_departments: [id=2 name=\"空部门\"]\n"
    "category_ids_left: 32760\n"
    "account_ids_left: 32761\n"
    "history_rows: null\n"
    "session_rows: null\n";

class CheckCommandTest : public CliTest {
 protected:
  CommandResult Check(std::vector<std::string> args) {
    args.insert(args.begin(), {"check", "--db", db_.url()});
    return Run(args);
  }
  // The JSON as kFlatten writes it.
  std::string Flattened(const std::string& json) {
    const auto script = home_.path() / "flatten.py";
    const auto input = home_.path() / "report.json";
    std::ofstream(script) << kFlatten;
    std::ofstream(input) << json;
    const std::string command = "python3 '" + script.string() + "' '" + input.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "popen failed";
    std::string out;
    std::array<char, 4096> buffer;
    for (size_t n; (n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
      out.append(buffer.data(), n);
    return pclose(pipe) == 0 ? out : "python3 failed: " + out;
  }
  TestDatabase db_;
};

TEST_F(CheckCommandTest, ACleanSiteExitsZero) {
  MakeCleanSite(db_);
  CommandResult result = Check({});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out,
            "category ids left: 32764\naccount ids left: 32765\n"
            "history (qm_history): absent\nsessions (qm_sessions): absent\nclean\n");
  result = Check({"--json"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_THAT(Flattened(result.out), HasSubstr("clean: true\nfindings: 0\npaths: []\n"));
}

// A stored name's controls are written out in the report, and are JSON's
// escapes in its JSON; a name without them shows as it is.
TEST_F(CheckCommandTest, TheReportWritesOutTheControlsOfStoredNames) {
  std::string section =
      "departments nothing uses: " + std::to_string(std::size(kControlNames)) + "\n";
  std::string json = "\"unused_departments\":[";
  AddControlNamedDepartments(db_);
  int id = 0;
  for (const ControlName& name : kControlNames) {
    ++id;
    section += "  " + std::to_string(id) + " " + name.plain + "\n";
    if (id > 1) json += ',';
    json += "{\"id\":" + std::to_string(id) + ",\"name\":\"" + name.json + "\"}";
  }
  CommandResult result = Check({});
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_THAT(result.out, HasSubstr(section));
  EXPECT_EQ(RawControls(result.out), "");
  result = Check({"--json"});
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_THAT(result.out, HasSubstr(json + "]"));
  EXPECT_EQ(RawControls(result.out), "");
}

TEST_F(CheckCommandTest, ADamagedSiteListsEachFindingInTextAndInJson) {
  MakeDamagedSite(db_);
  CommandResult result = Check({});
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_EQ(result.out, kDamagedSiteReport);
  EXPECT_EQ(result.err, "");
  result = Check({"--json"});
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_EQ(Flattened(result.out), kDamagedJson);
}

TEST_F(CheckCommandTest, AnAccountInAMissingDepartmentIsAFinding) {
  MakeCleanSite(db_);
  db_.Exec("update ywusers set user_branch=7 where user_id=2");
  const CommandResult result = Check({});
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_THAT(result.out, ::testing::StartsWith("accounts whose department does not exist: 1\n"
                                                "  2 editor: department 7\n"));
  EXPECT_THAT(result.out, ::testing::EndsWith("\n1 finding\n"));
}

TEST_F(CheckCommandTest, RepairMendsWhatItMayRecordsItAndExitsByWhatRemains) {
  MakeDamagedSite(db_);
  CommandResult result = Check({"--repair"});
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_THAT(result.out,
              ::testing::StartsWith("repair: rebuilt the paths of categories 2: 1 3\n"
                                    "repair: moved to category 0 articles 1: 12\n"
                                    "categories whose parent does not exist: 1\n  7: parent 99\n"
                                    "parent loops: 1\n  5 -> 6 -> 5\n"
                                    "accounts without user_order: 1\n"));
  EXPECT_THAT(result.out, HasSubstr("\nhistory (qm_history): 1 row\n"));
  EXPECT_THAT(result.out, ::testing::EndsWith("\n6 findings\n"));
  EXPECT_EQ(db_.Scalar("select class_id from article where article_id=12"), "0");
  const passwd* account = getpwuid(geteuid());
  ASSERT_NE(account, nullptr);
  EXPECT_EQ(db_.Joined("select page || ' ' || action || ' ' || object_kind || ' ' || user_name || "
                       "' ' || client from qm_history"),
            std::string("command repair site ") + account->pw_name + " command line");

  // Nothing left to mend: nothing recorded; what needs a person remains.
  result = Check({"--repair", "--json"});
  EXPECT_EQ(result.exit_code, 1) << result.err;
  const std::string json = Flattened(result.out);
  EXPECT_THAT(json, HasSubstr("loops: [[5;6]]\n"));
  EXPECT_THAT(json, HasSubstr("\nrepair: categories_rebuilt=0 category_ids=[] articles_moved=0 "
                              "article_ids=[]\n"));
  EXPECT_EQ(db_.Scalar("select count(*) from qm_history"), "1");
}

TEST_F(CheckCommandTest, ARepairThatLeavesNothingExitsZero) {
  MakeCleanSite(db_);
  db_.Exec("update jwclass set class_path=null where class_id=2");
  db_.Exec("insert into article (article_id, class_id, title) values (12, 77, 'c')");
  EXPECT_EQ(Check({}).exit_code, 1);
  CommandResult result = Check({"--repair"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("categories 1: 2\n"));
  EXPECT_THAT(result.out, Not(HasSubstr("findings")));
  EXPECT_EQ(Check({}).exit_code, 0);
}

TEST_F(CheckCommandTest, UsageErrorsExitTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"check"},
      {"check", "--db", db_.url(), "extra"},
      {"check", "--db", db_.url(), "--fix"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.back());
    const CommandResult result = Run(args);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_THAT(result.err, HasSubstr("Usage: quillmark check"));
  }
  const CommandResult help = Run({"check", "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_THAT(help.out, HasSubstr("--repair"));
}

}  // namespace
}  // namespace quillmark::testing

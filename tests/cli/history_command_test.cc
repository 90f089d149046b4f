// quillmark history: the entries as lines and as JSON, paged through a
// large history, the filters, --prune-before, and the usage errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "history/history.h"
#include "testing/control_names.h"

namespace quillmark::testing {
namespace {

using ::testing::HasSubstr;

class HistoryCommandTest : public CliTest {
 protected:
  HistoryCommandTest() { quillmark::testing::AddHistoryTable(db_.conn()); }

  CommandResult History(std::vector<std::string> args) {
    args.insert(args.begin(), {"history", "--db", db_.url()});
    return Run(args);
  }
  void Add(const std::string& at, int user_id, const std::string& user, const std::string& page,
           const std::string& action, const std::string& kind, int id, const std::string& name,
           const char* before = nullptr, const char* detail = nullptr) {
    db_.Exec(
        "insert into qm_history (changed_at, user_id, user_name, client, page, action, "
        "object_kind, object_id, object_name, before_fields, after_fields, note, detail) "
        "values (?, ?, ?, '192.0.2.1', ?, ?, ?, ?, ?, ?, null, '', ?)",
        {Value(at), Value(user_id), Value(user), Value(page), Value(action), Value(kind), Value(id),
         Value(name), before ? Value(before) : Value::Null(),
         detail ? Value(detail) : Value::Null()});
  }
  // A small site's history: two accounts, a category and a department.
  void AddFour() {
    Add("2020-12-20T01:00:00.000000Z", 5, "张伟", "class", "create", "category", 12, "图片新闻");
    Add("2020-12-21T02:32:00.000000Z", 5, "张伟", "class", "move", "category", 12, "图片新闻",
        R"({"class_id":12,"class_name":"图片新闻"})",
        R"({"from_parent":"单位新闻","to_parent":"新闻中心"})");
    Add("2020-12-21T03:00:00.000000Z", 6, "李娜", "branches", "add", "department", 12, "财务处");
    Add("2020-12-22T00:00:00.000000Z", 6, "李娜", "admin", "save", "account", 5, "张伟");
  }

  // Runs a python3 program on `json` and gives what it prints.
  std::string Python(const std::string& json, const std::string& program) {
    const std::filesystem::path input = home_.path() / "out.json";
    const std::filesystem::path script = home_.path() / "read.py";
    std::ofstream(input) << json;
    std::ofstream(script) << program;
    const std::string command = "python3 " + script.string() + " < " + input.string();
    std::string out;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "popen failed";
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0);
    return out;
  }

  TestDatabase db_;
};

TEST_F(HistoryCommandTest, LinesNewestFirstAndEachFilter) {
  AddFour();
  const std::string create = "2020-12-20 09:00\t张伟 在 2020-12-20 09:00 新建栏目「图片新闻」\n";
  const std::string move =
      "2020-12-21 10:32\t张伟 在 2020-12-21 10:32 "
      "把栏目「图片新闻」从「单位新闻」移到「新闻中心」\n";
  const std::string add = "2020-12-21 11:00\t李娜 在 2020-12-21 11:00 新增部门「财务处」\n";
  const std::string save = "2020-12-22 08:00\t李娜 在 2020-12-22 08:00 修改管理员「张伟」的资料\n";
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{}, save + add + move + create},
      {{"--account", "张伟"}, move + create},
      {{"--object", "12"}, add + move + create},
      {{"--object", "12", "--kind", "category"}, move + create},
      {{"--kind", "account"}, save},
      {{"--since", "2020-12-21"}, save + add + move},
      {{"--since", "2020-12-21 10:33", "--until", "2020-12-22 08:00"}, add},
      {{"--limit", "2"}, save + add},
      {{"--account", "nobody"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--time-zone", "Asia/Shanghai"});
    const CommandResult result = History(args);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
  }
  // The zone of the environment when no option names one.
  const CommandResult utc = Run({"history", "--db", db_.url(), "--limit", "1"}, {{"TZ", "UTC"}});
  EXPECT_EQ(utc.out, "2020-12-22 00:00\t李娜 在 2020-12-22 00:00 修改管理员「张伟」的资料\n");
}

TEST_F(HistoryCommandTest, JsonHoldsEveryFieldWithTheStoredObjectsAsObjects) {
  AddFour();
  const CommandResult result = History({"--json", "--time-zone", "UTC", "--limit", "3"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(
      Python(result.out,
             "import json, sys\n"
             "entries = json.load(sys.stdin)\n"
             "for e in entries:\n"
             "  print(sorted(e.keys()) == sorted(['entry_id', 'changed_at', 'local_time', "
             "'user_id', 'user_name', 'client', 'page', 'action', 'object_kind', 'object_id', "
             "'object_name', 'before', 'after', 'note', 'detail', 'sentence']))\n"
             "  print(e['entry_id'], e['changed_at'], e['local_time'], e['user_id'], "
             "e['object_id'], e['before'], e['after'], e['detail'], e['client'])\n"
             "  print(e['sentence'])\n"),
      "True\n"
      "4 2020-12-22T00:00:00.000000Z 2020-12-22 00:00 6 5 None None None 192.0.2.1\n"
      "李娜 在 2020-12-22 00:00 修改管理员「张伟」的资料\n"
      "True\n"
      "3 2020-12-21T03:00:00.000000Z 2020-12-21 03:00 6 12 None None None 192.0.2.1\n"
      "李娜 在 2020-12-21 03:00 新增部门「财务处」\n"
      "True\n"
      "2 2020-12-21T02:32:00.000000Z 2020-12-21 02:32 5 12 "
      "{'class_id': 12, 'class_name': '图片新闻'} None "
      "{'from_parent': '单位新闻', 'to_parent': '新闻中心'} 192.0.2.1\n"
      "张伟 在 2020-12-21 02:32 把栏目「图片新闻」从「单位新闻」移到「新闻中心」\n");
  // An empty history is an empty array.
  db_.Exec("delete from qm_history");
  EXPECT_EQ(Python(History({"--json"}).out, "import json, sys\nprint(json.load(sys.stdin))\n"),
            "[]\n");
}

// An account and a department named with a control, and a parent's name in
// a field list an older writer stored with its C1 and DEL controls raw:
// each line shows them written out, the JSON as JSON's escapes that read
// back to the stored text.
TEST_F(HistoryCommandTest, StoredControlsAreWrittenOutInLinesAndEscapedInJson) {
  const auto hex = [](const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
    return out;
  };
  const std::string program =
      "import json, sys\n"
      "for e in json.load(sys.stdin):\n"
      "  print(e['user_name'].encode().hex(), e['object_name'].encode().hex(),\n"
      "        (e['detail'] or {}).get('from_parent', '').encode().hex())\n";
  for (const ControlName& name : kControlNames) {
    SCOPED_TRACE(name.label);
    db_.Exec("delete from qm_history");
    std::string raw = name.json;
    for (const auto& [escape, byte] :
         {std::pair<std::string, std::string>{"\\u0085", "\xc2\x85"}, {"\\u007f", "\x7f"}}) {
      if (size_t at = raw.find(escape); at != std::string::npos)
        raw.replace(at, escape.size(), byte);
    }
    const std::string detail = R"({"from_parent":")" + raw + R"(","to_parent":"新闻中心"})";
    Add("2020-12-21T02:32:00.000000Z", 5, "张伟", "class", "move", "category", 12, "图片新闻",
        nullptr, detail.c_str());
    Add("2020-12-21T03:00:00.000000Z", 6, name.stored, "branches", "add", "department", 12,
        name.stored);

    const CommandResult lines = History({"--time-zone", "UTC"});
    EXPECT_EQ(lines.exit_code, 0) << lines.err;
    EXPECT_EQ(lines.out, "2020-12-21 03:00\t" + name.plain + " 在 2020-12-21 03:00 新增部门「" +
                             name.plain +
                             "」\n"
                             "2020-12-21 02:32\t张伟 在 2020-12-21 02:32 把栏目「图片新闻」从「" +
                             name.plain + "」移到「新闻中心」\n");
    EXPECT_EQ(RawControls(lines.out), "");

    const CommandResult json = History({"--json", "--time-zone", "UTC"});
    EXPECT_EQ(json.exit_code, 0) << json.err;
    EXPECT_THAT(json.out, HasSubstr("\"user_name\":\"" + name.json + "\""));
    EXPECT_THAT(json.out, HasSubstr("\"object_name\":\"" + name.json + "\""));
    EXPECT_THAT(json.out, HasSubstr("\"from_parent\":\"" + name.json + "\""));
    EXPECT_EQ(RawControls(json.out), "");
    EXPECT_EQ(Python(json.out, program), hex(name.stored) + " " + hex(name.stored) + " \n" +
                                             hex("张伟") + " " + hex("图片新闻") + " " +
                                             hex(name.stored) + "\n");
  }
}

TEST_F(HistoryCommandTest, ALongHistoryIsReadInPagesAndShownOnce) {
  // More entries than one read takes, many at the same time.
  std::string values;
  for (int i = 0; i < 1203; ++i) {
    if (!values.empty()) values += ',';
    values += "('2020-12-2" + std::to_string(i % 3) +
              "T00:00:00.000000Z', 5, 'u', 'c', 'class', 'edit', 'category', " + std::to_string(i) +
              ", 'n', '')";
  }
  db_.Exec(
      "insert into qm_history (changed_at, user_id, user_name, client, page, action, "
      "object_kind, object_id, object_name, note) values " +
      values);
  const std::string program =
      "import json, sys\n"
      "ids = [e['entry_id'] for e in json.load(sys.stdin)]\n"
      "print(len(ids), len(set(ids)))\n";
  EXPECT_EQ(Python(History({"--json"}).out, program), "1203 1203\n");
  EXPECT_EQ(Python(History({"--json", "--limit", "700"}).out, program), "700 700\n");
  const CommandResult lines = History({"--object", "1202", "--kind", "category"});
  EXPECT_THAT(lines.out, HasSubstr("修改栏目「n」"));
}

TEST_F(HistoryCommandTest, PruneBeforeRemovesTheOlderEntriesAndRecordsItself) {
  AddFour();
  EXPECT_EQ(History({"--time-zone", "Asia/Shanghai"}).out.find("删除了"), std::string::npos);
  const CommandResult result =
      History({"--prune-before", "2020-12-21 10:32", "--time-zone", "Asia/Shanghai"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "Removed 1 history entries stored before 2020-12-21 10:32.\n");
  const passwd* account = getpwuid(geteuid());
  ASSERT_NE(account, nullptr);
  EXPECT_EQ(
      db_.Joined("select page || '/' || action || ' ' || user_id || ' ' || user_name || ' ' "
                 "|| client || ' ' || coalesce(detail, '-') from qm_history order by entry_id",
                 "\n"),
      "class/move 5 张伟 192.0.2.1 {\"from_parent\":\"单位新闻\",\"to_parent\":\"新闻中心\"}\n"
      "branches/add 6 李娜 192.0.2.1 -\nadmin/save 6 李娜 192.0.2.1 -\ncommand/prune 0 " +
          std::string(account->pw_name) +
          " command line {\"before\":\"2020-12-21T02:32:00.000000Z\",\"removed\":1}");
  const CommandResult lines = History({"--limit", "1", "--time-zone", "Asia/Shanghai"});
  EXPECT_THAT(lines.out, HasSubstr(std::string(account->pw_name) + "（命令行） 在 "));
  EXPECT_THAT(lines.out, HasSubstr(" 删除了 2020-12-21 10:32 之前的 1 条记录\n"));
}

TEST_F(HistoryCommandTest, PruneBeforeRefusesADatabaseWithoutSiteTables) {
  TestDatabase empty(/*with_schema=*/false);
  const CommandResult result =
      Run({"history", "--db", empty.url(), "--prune-before", "2030-01-01"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(result.err, HasSubstr("the database has no site tables; nothing to prune"));
  EXPECT_FALSE(empty.conn().driver().HasTable("qm_history"));
}

TEST_F(HistoryCommandTest, WrongOptionsAreUsageErrorsThatChangeNothing) {
  AddFour();
  const struct {
    std::vector<std::string> args;
    const char* named;
  } cases[] = {
      {{"--since", "2026-02-30"}, "--since"},
      {{"--until", "tomorrow"}, "--until"},
      {{"--prune-before", "2020-12-21T00:00"}, "--prune-before"},
      {{"--prune-before", ""}, "--prune-before"},
      {{"--time-zone", "../etc/passwd"}, "--time-zone"},
      {{"--time-zone", "Mars/Olympus"}, "--time-zone"},
      {{"--object", "twelve"}, "--object"},
      {{"--object", "-1"}, "--object"},
      {{"--limit", "0"}, "--limit"},
      {{"--prune-before", "2030-01-01", "--account", "张伟"}, "--account"},
      {{"--prune-before", "2030-01-01", "--json"}, "--json"},
      {{"extra"}, "extra"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const CommandResult result = History(c.args);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, HasSubstr(c.named));
    EXPECT_THAT(result.err, HasSubstr("Usage: quillmark history"));
  }
  EXPECT_EQ(db_.Scalar("select count(*) from qm_history"), "4");
}

}  // namespace
}  // namespace quillmark::testing

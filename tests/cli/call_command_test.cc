#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "cli_fixture.h"

namespace quillmark::testing {
namespace {

// The category table of a database without categories.
const std::string kEmptyClassList =
    "<table border='1' width='100%' id='table2' style='border-collapse: collapse' "
    "bordercolor='#C0C0C0'>"
    "<tr>"
    "<td bgcolor='#CCCCCC'>ID</td>"
    "<td bgcolor='#CCCCCC'>栏目名称</td>"
    "<td bgcolor='#CCCCCC'>排序</td>"
    "<td bgcolor='#CCCCCC'>所属部门</td>"
    "<td bgcolor='#CCCCCC'>是否显示</td>"
    "<td bgcolor='#CCCCCC'>允许下级用户添加内容</td>"
    "<td bgcolor='#CCCCCC'>其它操作</td>"
    "</tr>"
    "</table>";

// The new-category form with no branches and no categories; `org` is the
// escaped organisation name.
std::string NewClassForm(const std::string& org) {
  return "<table border='1' width='100%' id='table1' style='border-collapse: collapse' "
         "bordercolor='#C0C0C0'>"
         "<form method='POST' action='?act=save&id=0'>"
         " <tr><td colspan='6' bgcolor='#C0C0C0'>"
         "新增栏目"
         "</td> </tr>   "
         "<tr><td width='14%'>栏目名称</td>"
         "  <td width='21%'>   <p><input type='text' name='T1' size='20' value=''></p></td>"
         "<td width='10%'>排序</td>"
         "<td width='24%'><input type='text' name='T2' size='20' value='0'></td>"
         "<td width='15%'>是否显示</td>"
         "<td width='14%'><input type='checkbox' name='C1' value='ON' checked></td>  </tr>   "
         "<tr><td width='14%'>所属部门</td><td width='21%'>"
         "<select size='1' name='branch'><option value=0 selected>" +
         org +
         "</option></select>"
         "</td><td width='10%'>父栏目</td><td width='24%'>"
         "<select size='1' name='parent_id'><option value='0'>全部</option></select>"
         "</td><td width='15%'>是否允许下级用户添加文章</td><td width='14%'>"
         "<input type='checkbox' name='C2' value='ON'>"
         "</td></tr> "
         "  <tr><td colspan='6' align='center'>"
         "<input type='submit' value='提交' name='B1'></td>    "
         "</tr></form></table>";
}

// The administrator list of a database without accounts.
const std::string kEmptyAdminList =
    "<table border='1' width='99%' id='table2' style='border-collapse: collapse' "
    "bordercolor='#C0C0C0'>"
    "<tr><td bgcolor='#CCCCCC' width='36' height='21'><b>ID</b></td>"
    "<td bgcolor='#CCCCCC' width='60' height='21'><b>排序</b></td>"
    "<td bgcolor='#CCCCCC' width='75' height='21'><b>用户名</b></td>"
    "<td bgcolor='#CCCCCC' width='101' height='21'><b>真实姓名</b></td>"
    "<td bgcolor='#CCCCCC' width='90' height='21'><b>所在部门</b></td>"
    "<td bgcolor='#CCCCCC' height='21'><b>电话</b></td>"
    "<td bgcolor='#CCCCCC' height='21'><b>邮箱</b></td>"
    "<td bgcolor='#CCCCCC' height='21'><b>权限</b></td>"
    "<td bgcolor='#CCCCCC' height='21'><b>操作</b></td></tr>"
    "<tr><td colspan='9' align='right'>"
    "<a href='?act=addnew'>新增管理员</a>"
    "</td></tr></table>";

const std::string kNoSuchUser = "<br>这个用户不存在或者已经被删除！<br>";

using CallTest = CliTest;

TEST_F(CallTest, EachPageOnAnEmptyDatabase) {
  TestDatabase db;
  struct Case {
    std::vector<std::string> args;
    std::string fragment;
  };
  const Case cases[] = {
      {{"call", "ClassSet", "--db", db.url(), "--org", "市局 <办公室> & \"教研\""},
       kEmptyClassList + NewClassForm("市局 &lt;办公室&gt; &amp; &quot;教研&quot;")},
      {{"call", "ClassSet", "--db", db.url()}, kEmptyClassList + NewClassForm("")},
      {{"call", "adminset", "--db", db.url(), "--org", "x"}, kEmptyAdminList},
      {{"call", "adminset", "--db=" + db.url(), "--query", "page=7"}, kEmptyAdminList},
      {{"call", "Userset", "--db", db.url()}, kNoSuchUser},
      // Userset never reads the request's id, so even a word there is fine.
      {{"call", "Userset", "--db", db.url(), "--query", "id=abc&act=save"}, kNoSuchUser},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args.back());
    CommandResult result = Run(c.args);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, std::string(kBannerText) + c.fragment);
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(CallTest, DatabaseDefaultsToTheEnvironment) {
  TestDatabase db;
  CommandResult result = Run({"call", "Userset"}, {{"QUILLMARK_DB", db.url()}});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, std::string(kBannerText) + kNoSuchUser);
}

TEST_F(CallTest, AFailingPageLeavesTheBannerAndExitsOne) {
  TestDatabase db;
  TempDir dir;
  std::string unopenable = "sqlite:" + (dir.path() / "missing" / "site.db").string();
  struct Case {
    std::vector<std::string> args;
    std::string in_message;
  };
  const Case cases[] = {
      {{"call", "adminset", "--db", db.url(), "--query", "id=abc"}, "abc"},
      {{"call", "ClassSet", "--db", unopenable, "--query", "id=abc"}, "abc"},
      {{"call", "adminset", "--db", db.url(), "--query", "page=40000"}, "40000"},
      {{"call", "Userset", "--db", db.url(), "--session", "userid=x1"}, "x1"},
      {{"call", "ClassSet", "--db", "mysql://somewhere"}, "sqlite:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    CommandResult result = Run(c.args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, kBannerText);
    EXPECT_TRUE(result.err.starts_with("quillmark: ")) << result.err;
    EXPECT_TRUE(result.err.ends_with("\n")) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    EXPECT_NE(result.err.find(c.in_message), std::string::npos) << result.err;
  }
}

TEST_F(CallTest, RequestValuesComeFromTheQueryThenTheForm) {
  TestDatabase db;
  // act from the form, id from the query: the edit form of category 99,
  // which does not exist, so it shows the values of a new category.
  CommandResult result =
      Run({"call", "ClassSet", "--db", db.url(), "--query", "id=99", "--form", "act=edit&id=5"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(result.out.starts_with(std::string(kBannerText) + "<table")) << result.out;
  EXPECT_NE(result.out.find("action='?act=save&id=99'"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("修改栏目"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("</table><table"), std::string::npos) << "no list for edit";
}

TEST_F(CallTest, DefaultPasswordPrefillsTheNewAdministratorForm) {
  TestDatabase db;
  CommandResult result = Run({"call", "adminset", "--db", db.url(), "--query", "act=addnew",
                              "--default-password", "135790"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.out.find("name='T1' size='58' value='135790'"), std::string::npos)
      << result.out;
}

TEST_F(CallTest, WrongUsageExitsTwoWithTheUsage) {
  TestDatabase db;
  const std::vector<std::vector<std::string>> cases = {
      {"call"},
      {"call", "--db", db.url()},
      {"call", "classset", "--db", db.url()},
      {"call", "ClassList", "--db", db.url()},
      {"call", "ClassSet", "adminset", "--db", db.url()},
      {"call", "ClassSet"},  // no --db and no QUILLMARK_DB
      {"call", "ClassSet", "--db"},
      {"call", "ClassSet", "--db", ""},
      {"call", "ClassSet", "--db", db.url(), "--bogus", "1"},
      {"call", "ClassSet", "--db", db.url(), "--org", "a", "--org", "b"},
      {"call", "ClassSet", "--db", db.url(), "--query", "id=%zz"},
  };
  for (const auto& args : cases) {
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    SCOPED_TRACE(joined);
    CommandResult result = Run(args);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with("quillmark: ")) << result.err;
    EXPECT_NE(result.err.find("Usage: quillmark call PAGE"), std::string::npos) << result.err;
  }
}

TEST_F(CallTest, HelpGoesToStdout) {
  CommandResult result = Run({"call", "--help"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_TRUE(result.out.starts_with("Usage: quillmark call PAGE")) << result.out;
  EXPECT_EQ(result.err, "");
}

TEST_F(CallTest, WorksThroughARegistration) {
  TestDatabase db;
  CommandResult reg = Run({"register"});
  ASSERT_EQ(reg.exit_code, 0) << reg.err;
  CommandResult result = Run({"call", "Userset", "--db", db.url()});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, std::string(kBannerText) + kNoSuchUser);
}

TEST_F(CallTest, ABrokenRegistrationIsReported) {
  TestDatabase db;
  {
    std::ofstream out(registry());
    out << "Quillmark.DataConn\t" << (home_.path() / "libgone.so").string() << "\n";
  }
  CommandResult result = Run({"call", "Userset", "--db", db.url()});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");  // no component, so no banner
  EXPECT_NE(result.err.find("libgone.so"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("Quillmark.DataConn"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace quillmark::testing

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "cli_fixture.h"

namespace quillmark::testing {
namespace {

// The category page of a database without categories: its empty table,
// then the new-category form whose organisation is `org_html`.
std::string EmptyClassSet(const std::string& org_html) {
  return ExpectedFragment("class_list_header.html") + "</table>" +
         FillIn(ExpectedFragment("class_new_form.html"),
                {{"org", org_html}, {"branches", ""}, {"parents", ""}});
}

// The administrator list of a database without accounts.
std::string EmptyAdminList() {
  return ExpectedFragment("admin_list_header.html") +
         ExpectedFragment("admin_list_no_accounts.html");
}

std::string NoSuchUser() { return ExpectedFragment("user_not_found.html"); }

using CallTest = CliTest;

TEST_F(CallTest, EachPageOnAnEmptyDatabase) {
  TestDatabase db;
  struct Case {
    std::vector<std::string> args;
    std::string fragment;
  };
  const Case cases[] = {
      {{"call", "ClassSet", "--db", db.url(), "--org", "市局 <办公室> & \"教研\""},
       EmptyClassSet("市局 &lt;办公室&gt; &amp; &quot;教研&quot;")},
      {{"call", "ClassSet", "--db", db.url()}, EmptyClassSet("")},
      {{"call", "adminset", "--db", db.url(), "--org", "x"}, EmptyAdminList()},
      {{"call", "adminset", "--db=" + db.url(), "--query", "page=7"}, EmptyAdminList()},
      {{"call", "Userset", "--db", db.url()}, NoSuchUser()},
      // Userset never reads the request's id, so even a word there is fine.
      {{"call", "Userset", "--db", db.url(), "--query", "id=abc&act=save"}, NoSuchUser()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args.back());
    CommandResult result = Run(c.args);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, std::string(kExpectedBanner) + c.fragment);
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(CallTest, DatabaseDefaultsToTheEnvironment) {
  TestDatabase db;
  CommandResult result = Run({"call", "Userset"}, {{"QUILLMARK_DB", db.url()}});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, std::string(kExpectedBanner) + NoSuchUser());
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
    EXPECT_EQ(result.out, kExpectedBanner);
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
  EXPECT_TRUE(result.out.starts_with(std::string(kExpectedBanner) + "<table")) << result.out;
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
  EXPECT_EQ(result.out, std::string(kExpectedBanner) + NoSuchUser());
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

TEST_F(CallTest, ChangesAreRecordedUnderTheSessionsAccountFromTheCommandLine) {
  TestDatabase db;  // the site's tables only: the first change makes the history's
  db.Exec("insert into ywusers (user_id, user_name, user_power) values (3, 'ops', 9)");
  CommandResult result =
      Run({"call", "ClassSet", "--db", db.url(), "--query", "act=save&id=0", "--form",
           "T1=栏目&T2=1&branch=0&parent_id=0", "--session", "userid=3&userpower=9"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(db.Joined("select user_id || ' ' || user_name || ' ' || client || ' ' || page || ' ' "
                      "|| action || ' ' || object_name from qm_history"),
            "3 ops command line class create 栏目");
  // A view changes nothing and records nothing.
  EXPECT_EQ(Run({"call", "ClassSet", "--db", db.url()}).exit_code, 0);
  EXPECT_EQ(db.Scalar("select count(*) from qm_history"), "1");
}

}  // namespace
}  // namespace quillmark::testing

#include "web/app/account_names.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "accounts/site_setup.h"
#include "web/app/number_fields.h"
#include "testing/test_support.h"

namespace quillmark::web {
namespace {

using ::testing::HasSubstr;

constexpr std::string_view kRule = "用户名不能包含制表符或看不见的格式字符";
constexpr std::string_view kLooksLike = "只差大小写或全角半角，容易混淆，请换一个";

class AccountNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Accounts stored before the rule, look-alikes among them; the set-up
    // gives them their keys.
    db_.Exec(
        "insert into ywusers (user_id, user_name) values (1, 'boss'), (2, 'clerk'), "
        "(3, 'chief'), (4, 'CHIEF'), (5, ?)",
        {Value("eve\u200b")});
    accounts::UpdateSiteDatabase(db_.conn());
  }

  // The message of the FieldError the check throws, prefixed by its field,
  // or "" when the request passes.
  std::string Check(std::string_view path, FormPairs query, FormPairs form, int64_t signed_in = 2) {
    try {
      CheckAccountNames(db_.conn(), path, {std::string(path), std::move(query), std::move(form)},
                        signed_in);
    } catch (const FieldError& e) {
      return e.field() + ":" + e.message();
    }
    return "";
  }

  quillmark::testing::TestDatabase db_;
};

// Each name as a batch of one, and as the new name of account 2 on its
// edit page and on its own profile: the three ways to a new name agree.
TEST_F(AccountNamesTest, ANewNameIsCheckedAgainstTheRuleAndTheStoredKeys) {
  const struct {
    std::string name;
    std::string_view rule;  // empty: the name passes
    std::string_view shown;
  } cases[] = {
      {"boss\u200b", kRule, "「boss[U+200B]」"},
      {"boss\t", kRule, "「boss[U+0009]」"},
      {"bo\u202Ess", kRule, "「bo[U+202E]ss」"},
      {"BOSS", kLooksLike, "用户名「BOSS」与已有的用户名「boss」只差"},
      {"ｂｏｓｓ", kLooksLike, "用户名「ｂｏｓｓ」与已有的用户名「boss」只差"},
      {"Boss", kLooksLike, "「Boss」与已有的用户名「boss」"},
      // Cleaned as the page cleans it: spaces and commas go first.
      {" B O S S ", kLooksLike, "「BOSS」与已有的用户名「boss」"},
      // A stored name holding an invisible character is shown with it marked.
      {"EVE", kLooksLike, "「EVE」与已有的用户名「eve[U+200B]」"},
      {"boss2", "", ""},
      {"张三", "", ""},
      // The page itself answers a name that exists exactly, or none at all.
      {"boss", "", ""},
      {"bo,ss", "", ""},
      {" , ", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string batch = Check("/admin", {{"act", "savenew"}}, {{"S1", c.name}});
    const std::string edit = Check("/admin", {{"act", "save"}, {"id", "2"}}, {{"T2", c.name}});
    const std::string profile = Check("/profile", {{"act", "save"}}, {{"T2", c.name}});
    if (c.rule.empty()) {
      EXPECT_EQ(batch, "");
      EXPECT_EQ(edit, "");
      EXPECT_EQ(profile, "");
      continue;
    }
    EXPECT_EQ(batch.substr(0, 3), "S1:");
    EXPECT_EQ(edit.substr(0, 3), "T2:");
    EXPECT_EQ(profile, edit);
    for (const std::string& message : {batch, edit}) {
      EXPECT_THAT(message, HasSubstr(std::string(c.rule)));
      EXPECT_THAT(message, HasSubstr(std::string(c.shown)));
    }
  }
  EXPECT_EQ(Check("/profile", {{"act", "save"}}, {{"T2", "BOSS"}}),
            "T2:用户名「BOSS」与已有的用户名「boss」只差大小写或全角半角，容易混淆，请换一个");
}

TEST_F(AccountNamesTest, ABatchIsRefusedByAnyOfItsNames) {
  const struct {
    std::string list;
    std::string_view refusal;
  } cases[] = {
      {"alice|bob|carol", ""},
      {"alice\r\nbob\r\nBOSS", "「BOSS」与已有的用户名「boss」"},
      {"alice|bo\u202Ess|carol", "「bo[U+202E]ss」"},
      {"Alice|bob|ALICE", "「ALICE」与同一批的用户名「Alice」"},
      {"Alice\r\nＡｌｉｃｅ", "「Ａｌｉｃｅ」与同一批的用户名「Alice」"},
      // The page creates the first and reports the second as existing.
      {"alice|alice", ""},
      // Names that exist are only reported, look-alikes among them too.
      {"chief|CHIEF|boss", ""},
      {"||\r\n|,", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    const std::string message = Check("/admin", {{"act", "savenew"}}, {{"S1", c.list}});
    if (c.refusal.empty()) {
      EXPECT_EQ(message, "");
    } else {
      EXPECT_THAT(message, HasSubstr("S1:"));
      EXPECT_THAT(message, HasSubstr(std::string(c.refusal)));
    }
  }
}

// Names stored before the rule keep working: saving an account under its
// own name is no rename, whatever looks like it; and an account's own key
// never counts against its new name.
TEST_F(AccountNamesTest, AnAccountsOwnNameNeverCountsAgainstIt) {
  const struct {
    std::string_view path;
    std::string id;  // the edited account, or the signed-in one on the profile
    std::string name;
    bool passes;
  } cases[] = {
      {"/admin", "4", "CHIEF", true},
      {"/admin", "4", " CHIEF ", true},
      {"/profile", "3", "chief", true},
      {"/profile", "5", "eve\u200b", true},
      // An account may change the case of its own name, when no other looks alike.
      {"/admin", "1", "Boss", true},
      {"/profile", "1", "ＢＯＳＳ", true},
      {"/admin", "4", "Chief", false},
      {"/admin", "4", "ＣＨＩＥＦ", false},
      {"/profile", "5", "eve\u200c", false},
      // An account that isn't there is the page's to report.
      {"/admin", "99", "BOSS", true},
      {"/admin", "x", "BOSS", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.id + " " + c.name);
    const bool profile = c.path == "/profile";
    FormPairs query = {{"act", "save"}};
    if (!profile) query.emplace_back("id", c.id);
    const std::string message =
        Check(c.path, query, {{"T2", c.name}}, profile ? std::stoi(c.id) : 2);
    EXPECT_EQ(message.empty(), c.passes) << message;
  }
  // Only the save and the batch give names.
  EXPECT_EQ(Check("/admin", {{"act", "edit"}, {"id", "2"}}, {{"T2", "BOSS"}}), "");
  EXPECT_EQ(Check("/class", {{"act", "save"}}, {{"T2", "BOSS"}, {"S1", "BOSS"}}), "");
}

}  // namespace
}  // namespace quillmark::web

#include "accounts/account_names.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "accounts/rule_error.h"
#include "accounts/site_setup.h"
#include "testing/test_support.h"

namespace quillmark::accounts {
namespace {

using ::testing::HasSubstr;

TEST(CleanNameTest, RemovesOnlyCommaSpaceNulAndOpeningParenthesis) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"  ", ""},
      {",( ,", ""},
      {"zhang san", "zhangsan"},
      {" a,b ", "ab"},
      {std::string("a\0b", 3), "ab"},
      {"(li)", "li)"},
      {"王，五（六）", "王，五（六）"},
      {"a\tb\rc\nd", "a\tb\rc\nd"},
      {"全　角", "全　角"},
      {"x｜y", "x｜y"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(CleanName(in), out) << in;
}

TEST(CleanNameTest, TrimSpacesOnlyTrimsU0020) {
  EXPECT_EQ(TrimSpaces("  a b  "), "a b");
  EXPECT_EQ(TrimSpaces("   "), "");
  EXPECT_EQ(TrimSpaces("\ta\t"), "\ta\t");
}

TEST(NameKeyTest, FoldsWhatLooksAlikeAndKeepsBytesThatAreNotText) {
  const struct {
    std::string name;
    std::string key;
  } cases[] = {
      {"boss", "boss"},           {"BoSS", "boss"},
      {"ｂｏｓｓ", "boss"},       {"ＢＯＳＳ", "boss"},
      {"Straße", "strasse"},      {"ﬁle", "file"},
      {"e\u0301", "\u00e9"},      {"boss\u200b", "boss"},
      {"张三", "张三"},           {"", ""},
      {"a\xff\xfe", "a\xff\xfe"}, {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NameKey(c.name), c.key);
  }
}

TEST(NameKeyTest, TheRuleRefusesTabsAndInvisibleFormatCharacters) {
  const struct {
    const char* name;
    bool breaks;
  } cases[] = {
      {"boss", false},      {"张 三", false},     {"ｂｏｓｓ", false},  {"boss\t", true},
      {"boss\u200b", true}, {"bo\u202Ess", true}, {"\u2028boss", true}, {"boss\u2029", true},
      {"\ufeffboss", true}, {"bo\u00adss", true}, {"boss\xff", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BreaksNameRule(c.name), c.breaks);
  }
}

class AccountNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Accounts stored before the rule, look-alikes among them; the set-up
    // gives them their keys.
    db_.Exec(
        "insert into ywusers (user_id, user_name) values (1, 'boss'), (2, 'clerk'), "
        "(3, 'chief'), (4, 'CHIEF'), (5, ?)",
        {Value("eve\u200b")});
    UpdateSiteDatabase(db_.conn());
  }

  // The message of the RuleError a check throws, or "" when the names pass.
  std::string NewNames(std::vector<std::string> names) {
    try {
      CheckNewNames(db_.conn(), names);
    } catch (const RuleError& e) {
      return e.message();
    }
    return "";
  }
  std::string Rename(int64_t id, std::string_view name) {
    try {
      CheckRename(db_.conn(), id, name);
    } catch (const RuleError& e) {
      return e.message();
    }
    return "";
  }

  std::string Keys() {
    return db_.Joined("select user_id || ':' || name_key from qm_account_names order by user_id");
  }

  quillmark::testing::TestDatabase db_;
};

// The messages as every door shows them, and what each check leaves to the
// page that stores the name. The checks only read.
TEST_F(AccountNamesTest, TheChecksRefuseWithTheirMessages) {
  const std::string looks_like = "」只差大小写或全角半角，容易混淆，请换一个";
  const struct {
    std::optional<int64_t> renamed;  // nullopt: `names` as a batch of new accounts
    std::vector<std::string> names;
    std::string message;  // empty: the names pass
  } cases[] = {
      {2, {"BOSS"}, "用户名「BOSS」与已有的用户名「boss" + looks_like},
      {2, {"bo\u202Ess"}, "用户名不能包含制表符或看不见的格式字符：「bo[U+202E]ss」"},
      {2, {"EVE"}, "用户名「EVE」与已有的用户名「eve[U+200B]" + looks_like},
      {1, {"BOSS"}, ""},   // its own key
      {2, {"chief"}, ""},  // another's exactly: the save keeps the old name
      {2, {""}, ""},       // nothing to rename to
      {99, {"BOSS"}, ""},  // no such account: the save says so
      {std::nullopt, {"alice", "ALICE"}, "用户名「ALICE」与同一批的用户名「alice" + looks_like},
      {std::nullopt,
       {"", "boss", "new\t"},
       "用户名不能包含制表符或看不见的格式字符：「new[U+0009]」"},
      {std::nullopt, {"ｃｌｅｒｋ"}, "用户名「ｃｌｅｒｋ」与已有的用户名「clerk" + looks_like},
      {std::nullopt, {"alice", "alice", "chief"}, ""},  // the batch reports repeats itself
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.names));
    const std::string message = c.renamed ? Rename(*c.renamed, c.names[0]) : NewNames(c.names);
    EXPECT_EQ(message, c.message);
  }
  EXPECT_EQ(Keys(), "1:boss,2:clerk,3:chief,4:chief,5:eve");
  EXPECT_EQ(db_.Scalar("select count(*) from ywusers"), "5");
}

TEST_F(AccountNamesTest, TheKeysFollowTheAccounts) {
  EXPECT_EQ(Keys(), "1:boss,2:clerk,3:chief,4:chief,5:eve");

  // Keys gone stale or missing are mended, those of gone accounts dropped.
  db_.Exec("update qm_account_names set name_key = 'stale' where user_id = 1");
  db_.Exec("delete from qm_account_names where user_id = 2");
  db_.Exec("insert into qm_account_names (user_id, name_key) values (99, 'gone')");
  FillAccountNames(db_.conn());
  EXPECT_EQ(Keys(), "1:boss,2:clerk,3:chief,4:chief,5:eve");

  // After a change: a new account gains its key, a gone one loses it, the
  // renamed one's is recomputed; a stored collision stays as it is.
  db_.Exec("insert into ywusers (user_id, user_name) values (6, 'Ｎｅｗ')");
  db_.Exec("delete from ywusers where user_id = 5");
  db_.Exec("update ywusers set user_name = 'Clerk2' where user_id = 2");
  // Until then, the old name's key names no one.
  EXPECT_EQ(NewNames({"CLERK"}), "");
  KeepAccountNames(db_.conn(), 2);
  EXPECT_EQ(Keys(), "1:boss,2:clerk2,3:chief,4:chief,6:new");
  KeepAccountNames(db_.conn(), std::nullopt);
  EXPECT_EQ(Keys(), "1:boss,2:clerk2,3:chief,4:chief,6:new");
  KeepAccountNames(db_.conn(), 77);
  EXPECT_EQ(Keys(), "1:boss,2:clerk2,3:chief,4:chief,6:new");

  // A renamed key is what the next check compares against.
  EXPECT_THAT(NewNames({"CLERK2"}), HasSubstr("「CLERK2」与已有的用户名「Clerk2」"));
}

// More accounts than one insert writes, as a site of many accounts has.
TEST_F(AccountNamesTest, FillingWritesEveryAccountOfALargeSite) {
  db_.Exec("delete from ywusers");
  db_.Exec(
      "with recursive n(i) as (select 1 union all select i + 1 from n where i < 1201) "
      "insert into ywusers (user_id, user_name) select i, 'User' || i from n");
  FillAccountNames(db_.conn());
  EXPECT_EQ(db_.Scalar("select count(*) from qm_account_names k join ywusers u on "
                       "u.user_id = k.user_id where k.name_key = lower(u.user_name)"),
            "1201");
  EXPECT_EQ(db_.Scalar("select count(*) from qm_account_names"), "1201");
}

}  // namespace
}  // namespace quillmark::accounts

/*
 * Checks how an edited account is saved and how one is deleted. AdminSave and AdminDelete both
 * take the account from state_.CurrentId and the acting user from the session; the save also reads
 * the session's power and the posted fields. Most save tests call Post, which fills the form from
 * the stored row and applies the changes under test, then compare the returned alert and the
 * stored columns. Post sets CurrentId too, so a test that wants another account must change it
 * after that call.
 */
#include "admin/admin_save.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin_fixture.h"
#include "passwords/passwords.h"
#include "quillmark/errors.h"

namespace quillmark::testing {
namespace {

class AdminSaveTest : public AdminTest {
 protected:
  void SetUp() override {
    // Account 5 is the session's own user, the other two belong to someone else. The passwords are
    // plain markers, so a comparison shows at once whether a save touched them.
    AddAccount(Account(5).Name("five").Order(1).Branch(1).Power(9).TrueName("Five").Password("old5"));
    AddAccount(Account(6).Name("six").Order(2).Branch(1).Power(7).TrueName("Six").Password("old6"));
    AddAccount(Account(8).Name("eight").Order(3).Branch(1).Power(7).Password("old8"));
    inputs_.session = {{"userid", "5"}, {"userpower", "9"}};
  }

  // The edit form's fields for account `id` as stored, with the given
  // changes.
  void Post(int id, std::map<std::string, std::string, std::less<>> changes = {}) {
    // The fields are read from the database at the time of the call, and a null column is posted
    // as empty text.
    state_.CurrentId = static_cast<int16_t>(id);
    inputs_.request = {{"T2", Column(id, "user_name")}, {"T3", ""},
                       {"T4", Column(id, "user_order")}, {"T5", Column(id, "true_name")},
                       {"branch", Column(id, "user_branch")},
                       {"power", Column(id, "user_power")},
                       {"T6", "o"}, {"T7", "m"}, {"T8", "f"}, {"T9", "e"},
                       {"T10", "q"}, {"T11", "n"}};
    // Changes are applied last and replace the defaults. They can't remove a field, so tests erase
    // keys from the request after this call.
    for (auto& [k, v] : changes) inputs_.request[k] = v;
  }

  std::string Row(int id) {
    // In SQL a null makes the whole joined text null, so the six contact columns are shown as "-"
    // when null. The columns before them aren't covered: Row suits accounts 5 and 6, but not 8,
    // whose true_name is null.
    return db_.Scalar(
        "select user_name||'|'||user_password||'|'||user_order||'|'||true_name||'|'||"
        "user_branch||'|'||user_power||'|'||coalesce(ophone,'-')||coalesce(mphone,'-')||"
        "coalesce(fphone,'-')||coalesce(email,'-')||coalesce(\"QQ\",'-')||"
        "coalesce(\"MSN\",'-') "
        "from ywusers where user_id=" + std::to_string(id));
  }
};

TEST_F(AdminSaveTest, EmptyCleanedNameReturnsNothingAndWritesNothing) {
  const std::string before = Row(6);
  for (const std::string& name :
       std::vector<std::string>{"", "   ", " , ( ", std::string(1, '\0')}) {
    // T4 and branch hold text that can't convert. Getting an empty result and no exception shows
    // that the name is checked first.
    Post(6, {{"T2", name}, {"T5", "changed"}, {"T4", "bad"}, {"branch", "x"}});
    EXPECT_EQ(AdminSave(scope_), "") << name;
  }
  inputs_.request.erase("T2");
  EXPECT_EQ(AdminSave(scope_), "");
  EXPECT_EQ(Row(6), before);
}

TEST_F(AdminSaveTest, SaveWithoutRenameWritesEveryField) {
  Post(6, {{"T4", "12.5"}, {"T5", "六"}, {"branch", "4"}});
  EXPECT_EQ(AdminSave(scope_), kSavedAlert);
  // "12.5" is stored as 12. The tail "omfeqn" is the six contact values from Post in a row, and
  // "old6" stays because T3 is empty.
  EXPECT_EQ(Row(6), "six|old6|12|六|4|7|omfeqn");
}

TEST_F(AdminSaveTest, RenameToFreeNameIsCleaned) {
  Post(6, {{"T2", "  new name, (x) "}});
  EXPECT_EQ(AdminSave(scope_), kSavedAlert);
  EXPECT_EQ(Column(6, "user_name"), "newnamex)");
}

// A taken name stops just the rename: user_name stays "six" while the true name and the contact
// fields are written.
TEST_F(AdminSaveTest, RenameToTakenNameKeepsNameWritesTheRest) {
  Post(6, {{"T2", "eight"}, {"T5", "Sechs"}});
  EXPECT_EQ(AdminSave(scope_), "<script>alert('这个用户名已经有人使用！保存完毕！');</script>");
  EXPECT_EQ(Row(6), "six|old6|2|Sechs|1|7|omfeqn");
}

// The two refusals don't exclude each other: the name is reported first, the power second, and the
// other fields are still saved.
TEST_F(AdminSaveTest, OwnSaveWithTakenNameAndNewPowerReportsBothInOrder) {
  Post(5, {{"T2", "six"}, {"power", "7"}});
  EXPECT_EQ(AdminSave(scope_),
            "<script>alert('这个用户名已经有人使用！用户不能自己修改自己的权限！保存完毕！');"
            "</script>");
  EXPECT_EQ(Column(5, "user_name"), "five");
  EXPECT_EQ(Column(5, "user_power"), "9");
  EXPECT_EQ(Column(5, "ophone"), "o");
}

TEST_F(AdminSaveTest, PowerRules) {
  struct Case {
    std::string session_user;
    std::string session_power;
    int id;
    std::string posted;
    std::string message;
    std::string stored;
  };
  const std::string saved(kSavedAlert);
  const std::string own(kOwnPowerAlert);
  // On one's own account a different or absent power is refused with a message. On another account
  // it is stored for a session power of 9 or 10; with 7 or none the old value stays and the alert
  // doesn't mention it. The case with "10" would fail if powers were compared as text, where "10"
  // sorts before "9".
  const std::vector<Case> cases = {
      {"5", "9", 5, "9", saved, "9"},
      {"5", "9", 5, "7", own, "9"},
      {"5", "9", 5, "", own, "9"},
      {"5", "9", 6, "9", saved, "9"},
      {"5", "10", 6, "8", saved, "8"},
      {"5", "7", 6, "9", saved, "7"},
      {"5", "", 6, "9", saved, "7"},
      {"", "", 6, "9", saved, "7"},
  };
  for (const Case& c : cases) {
    // Earlier cases change the stored powers, so each one starts again from 9 for account 5 and 7
    // for the others.
    db_.Exec("update ywusers set user_power=case user_id when 5 then 9 else 7 end");
    inputs_.session = {{"userid", c.session_user}, {"userpower", c.session_power}};
    // An empty entry in the table means an absent key, so the key is removed rather than left with
    // empty text.
    if (c.session_user.empty()) inputs_.session.erase("userid");
    if (c.session_power.empty()) inputs_.session.erase("userpower");
    Post(c.id, {{"power", c.posted}});
    if (c.posted.empty()) inputs_.request.erase("power");
    EXPECT_EQ(AdminSave(scope_), c.message) << c.session_user << c.session_power << c.id;
    EXPECT_EQ(Column(c.id, "user_power"), c.stored) << c.session_user << c.id << c.posted;
  }
}

TEST_F(AdminSaveTest, PasswordStoredOnlyAsHashOfExactText) {
  Post(6, {{"T3", "  new pw "}});
  EXPECT_EQ(AdminSave(scope_), kSavedAlert);
  const std::string stored = Column(6, "user_password");
  EXPECT_NE(stored, "  new pw ");
  EXPECT_TRUE(stored.starts_with("$argon2id$"));
  EXPECT_TRUE(passwords::Verify(stored, "  new pw "));
  EXPECT_FALSE(passwords::Verify(stored, "new pw"));
  // An empty T3, posted or absent, keeps what is stored.
  Post(6, {{"T3", ""}});
  // The stored string must stay identical. Hashing again, even the same password, would use a new
  // salt and give another string.
  AdminSave(scope_);
  inputs_.request.erase("T3");
  AdminSave(scope_);
  EXPECT_EQ(Column(6, "user_password"), stored);
}

TEST_F(AdminSaveTest, MissingAccount) {
  Post(6);
  // The form is valid and just the id has no row, so the message comes from the account look-up
  // and not from a field.
  state_.CurrentId = 77;
  EXPECT_EQ(AdminSave(scope_), "<script>alert('没有找到这个用户！');</script>");
  EXPECT_EQ(Count(), "3");
}

TEST_F(AdminSaveTest, NumbersThatDoNotConvertWriteNothing) {
  struct Case {
    std::string key;
    std::string value;
  };
  const std::string before = Row(6) + Row(5);
  // 40000 and -32769 lie outside the 16-bit range of -32768 to 32767, and an empty order isn't
  // taken as 0.
  for (const Case& c : std::vector<Case>{{"T4", ""}, {"T4", "abc"}, {"T4", "40000"},
                                         {"branch", "x"}, {"branch", "-32769"},
                                         {"power", "super"}}) {
    // The new name and password are valid by themselves, yet must not be stored when another field
    // of the same post fails. The second post does the same for the user's own account.
    Post(6, {{"T2", "renamed"}, {"T3", "pw"}, {c.key, c.value}});
    EXPECT_THROW(AdminSave(scope_), ConversionError) << c.key << "=" << c.value;
    Post(5, {{"T2", "renamed"}, {c.key, c.value}});
    EXPECT_THROW(AdminSave(scope_), ConversionError) << c.key << "=" << c.value;
  }
  EXPECT_EQ(Row(6) + Row(5), before);
}

// A session with power 7 can't set another account's power, so "super" is left unread and doesn't
// throw; with power 9 the same text does.
TEST_F(AdminSaveTest, PowerIsNotReadWhereNoRuleUsesIt) {
  inputs_.session = {{"userid", "5"}, {"userpower", "7"}};
  Post(6, {{"power", "super"}});
  EXPECT_EQ(AdminSave(scope_), kSavedAlert);
  EXPECT_EQ(Column(6, "user_power"), "7");
}

TEST_F(AdminSaveTest, AbsentFreeTextFieldsStoreEmptyText) {
  Post(6);
  for (const char* key : {"T5", "T6", "T7", "T8", "T9", "T10", "T11"}) {
    inputs_.request.erase(key);
  }
  EXPECT_EQ(AdminSave(scope_), kSavedAlert);
  // Nothing follows the last bar, so the contact fields were stored as empty text; nulls would
  // show as six dashes.
  EXPECT_EQ(Row(6), "six|old6|2||1|7|");
}

TEST_F(AdminSaveTest, NullOrderMustBeFilledBeforeSave) {
  // The account has no order, so Post fills T4 with empty text, which doesn't convert until the
  // test supplies "3".
  AddAccount(Account(9).Name("nine").Branch(0).Power(7));
  Post(9);
  EXPECT_THROW(AdminSave(scope_), ConversionError);
  inputs_.request["T4"] = "3";
  EXPECT_EQ(AdminSave(scope_), kSavedAlert);
}

TEST_F(AdminSaveTest, DeleteRefusesOwnAccount) {
  struct Case {
    int id;
    std::string session_user;  // "" = absent
    std::string result;
    std::string remaining;
  };
  const std::string refused(kSelfDeleteAlert);
  // An absent userid counts as 0, so id 0 is refused as the user's own account. Id 77 has no row
  // and gives the same empty result as a real deletion; just the count tells them apart. The table
  // isn't refilled between cases, so the count falls from 3 to 2 to 1.
  for (const Case& c : std::vector<Case>{{5, "5", refused, "3"},
                                         {0, "", refused, "3"},
                                         {0, "0", refused, "3"},
                                         {77, "5", "", "3"},
                                         {6, "", "", "2"},
                                         {8, "5", "", "1"}}) {
    state_.CurrentId = static_cast<int16_t>(c.id);
    inputs_.session.clear();
    if (!c.session_user.empty()) inputs_.session["userid"] = c.session_user;
    EXPECT_EQ(AdminDelete(scope_), c.result) << c.id;
    EXPECT_EQ(Count(), c.remaining) << c.id;
  }
  EXPECT_EQ(Column(5, "user_name"), "five");
}

}  // namespace
}  // namespace quillmark::testing

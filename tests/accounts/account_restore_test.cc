#include "accounts/account_restore.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "accounts/account_fields.h"
#include "accounts/account_names.h"
#include "accounts/site_setup.h"
#include "history/history.h"
#include "history/history_query.h"
#include "passwords/passwords.h"
#include "quillmark/errors.h"
#include "testing/test_support.h"

namespace quillmark::accounts {
namespace {

const history::Actor kChief{.user_id = 1, .name = "chief", .address = "192.0.2.1"};

// Account 3 deleted on the account page, its entry kept as the page writes
// it; account 1 is the one restoring it.
class AccountRestoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UpdateSiteDatabase(db_.conn());
    db_.Exec(
        "insert into ywusers (user_id, user_name, user_password, user_power, user_order, "
        "true_name, email) values (1, 'chief', 'x', 9, 0, 'chief', ''), (3, 'victim', ?, 7, 4, "
        "'小李', 'li@example.org')",
        {Value(passwords::Hash("old password"))});
    FillAccountNames(db_.conn());
    deleted_ = Deleted(AccountFields(db_.conn(), 3)->Json());
  }

  // The entry of account 3's delete, keeping `before` as its row.
  history::Entry Deleted(const std::string& before) {
    db_.Exec("delete from ywusers where user_id = 3");
    KeepAccountNames(db_.conn(), std::nullopt);
    history::WriteEntry(db_.conn(), kChief,
                        {.page = "admin",
                         .action = "delete",
                         .object_kind = std::string(history::kAccount),
                         .object_id = 3,
                         .object_name = "victim",
                         .before = before});
    return *history::ReadEntry(db_.conn(),
                               std::stoll(db_.Scalar("select max(entry_id) from qm_history")));
  }

  // Everything a restore may change.
  std::string State() {
    return db_.Joined("select user_id || ':' || user_name from ywusers order by user_id") + " / " +
           db_.Joined("select user_id || ':' || name_key from qm_account_names order by user_id") +
           " / " + db_.Scalar("select count(*) from qm_history");
  }

  quillmark::testing::TestDatabase db_;
  history::Entry deleted_;
};

TEST_F(AccountRestoreTest, TheAccountComesBackWithItsFieldsAndKeyButNoPassword) {
  const history::RestoreResult result = RestoreAccount(db_.conn(), deleted_, kChief);
  EXPECT_TRUE(result.done);
  EXPECT_EQ(result.messages,
            (std::vector<std::string>{"管理员「victim」（编号 3）已恢复。",
                                      "它没有密码：请在“修改”中为它设置新密码，之后才能登录。"}));
  EXPECT_EQ(db_.Scalar("select user_name || ':' || true_name || ':' || user_power || ':' || "
                       "user_order || ':' || email || ':' || coalesce(user_password, 'none') "
                       "from ywusers where user_id = 3"),
            "victim:小李:7:4:li@example.org:none");
  EXPECT_EQ(db_.Scalar("select name_key from qm_account_names where user_id = 3"), "victim");
  EXPECT_EQ(db_.Scalar("select user_name || ' ' || page || ' ' || action || ' ' || object_kind || "
                       "' ' || object_id || ' ' || object_name || ' ' || detail from qm_history "
                       "where action = 'restore'"),
            "chief history restore account 3 victim {\"from_entry\":" +
                std::to_string(deleted_.entry_id) + "}");
  const std::string after =
      db_.Scalar("select after_fields from qm_history where action = 'restore'");
  EXPECT_NE(after.find("\"true_name\":\"小李\""), std::string::npos) << after;
  EXPECT_EQ(after.find("user_password"), std::string::npos) << after;
}

// Each clash is set up, refused with its message, and taken away again;
// a refusal leaves no trace, so the restore then goes through.
TEST_F(AccountRestoreTest, ATakenIdOrNameIsRefusedAndNothingChanges) {
  const struct {
    std::string holder;  // the account in the way: "id:name"
    std::string message;
  } cases[] = {
      {"3:other", "编号 3 已经属于管理员「other」，不能恢复。"},
      {"4:victim", "用户名「victim」已经有人使用，不能恢复。"},
      {"4:VICTIM", "用户名「victim」与管理员「VICTIM」的用户名太像，不能恢复。"},
      {"4:ｖｉｃｔｉｍ", "用户名「victim」与管理员「ｖｉｃｔｉｍ」的用户名太像，不能恢复。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.holder);
    const size_t colon = c.holder.find(':');
    const int64_t id = std::stoll(c.holder.substr(0, colon));
    db_.Exec("insert into ywusers (user_id, user_name) values (?, ?)",
             {Value(id), Value(c.holder.substr(colon + 1))});
    KeepAccountNames(db_.conn(), id);
    const std::string before = State();
    const history::RestoreResult result = RestoreAccount(db_.conn(), deleted_, kChief);
    EXPECT_FALSE(result.done);
    EXPECT_EQ(result.messages, std::vector<std::string>{c.message});
    EXPECT_EQ(State(), before);
    db_.Exec("delete from ywusers where user_id = ?", {Value(id)});
    KeepAccountNames(db_.conn(), std::nullopt);
  }
  EXPECT_TRUE(RestoreAccount(db_.conn(), deleted_, kChief).done);
}

// The kept fields come from stored text: a column the table no longer has
// is left out, and text that no longer reads as fields changes nothing.
TEST_F(AccountRestoreTest, KeptFieldsAreReadAsTheTableIsNow) {
  history::Entry retired =
      Deleted("{\"user_id\":3,\"USER_NAME\":\"victim\",\"pager\":\"1234\",\"true_name\":\"小李\"}");
  EXPECT_TRUE(RestoreAccount(db_.conn(), retired, kChief).done);
  EXPECT_EQ(db_.Scalar("select user_name || ':' || true_name from ywusers where user_id = 3"),
            "victim:小李");

  history::Entry unreadable = Deleted("{\"user_id\":3,\"user_name\":{\"nested\":1}}");
  const std::string before = State();
  EXPECT_THROW(RestoreAccount(db_.conn(), unreadable, kChief), Error);
  EXPECT_EQ(State(), before);
}

}  // namespace
}  // namespace quillmark::accounts

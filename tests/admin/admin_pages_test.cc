/*
 * Checks how the two page routines, RunAdminset and RunUserset, turn an action name into calls of
 * the list, form, create, save and delete routines. After a change RunAdminset goes on to the list
 * and RunUserset to the edit form; the view is appended to the alert, if there is one. The
 * expected view mostly comes from calling its routine alone on the same state and database. These
 * tests therefore fix how the parts are put together, not the HTML of each view.
 */
#include "admin/admin_pages.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "admin/admin_create.h"
#include "admin/admin_edit_form.h"
#include "admin/admin_list.h"
#include "admin_fixture.h"
#include "testing/recorded_outcome.h"

namespace quillmark::testing {
namespace {

class AdminPagesTest : public AdminTest {
 protected:
  void SetUp() override {
    AddBranch(1, "办公室", 1);
    // The falling orders put ids 1 to 20 on page 1 and 21 to 25 on page 2.
    for (int i = 1; i <= 25; ++i) {
      AddAccount(Account(i).Name("u" + std::to_string(i)).Order(100 - i).Branch(1).Power(7).Password("pw"));
    }
    // The session belongs to account 1, itself one of the rows. Its power of 9 comes from the
    // session; the stored row has 7.
    inputs_.session = {{"userid", "1"}, {"userpower", "9"}};
  }

  // T4, branch and power hold numbers, since a save fails on text that doesn't convert. The id
  // goes into the request alone, so a test must also set CurrentId to choose the account.
  void PostEdit(int id, const std::string& name, const std::string& power = "7") {
    inputs_.request = {{"id", std::to_string(id)}, {"T2", name}, {"T3", ""}, {"T4", "0"},
                       {"T5", "x"}, {"branch", "1"}, {"power", power}, {"T6", ""},
                       {"T7", ""}, {"T8", ""}, {"T9", ""}, {"T10", ""}, {"T11", ""}};
  }

  // What a routine gives on the state as it stands, without the page.
  template <typename Routine>
  std::string Alone(Routine routine, int16_t page) {
    // Set again for each call, because a list that ran before may have corrected CurrentPage.
    state_.CurrentPage = page;
    return routine(scope_);
  }
};

TEST_F(AdminPagesTest, NoActionIsExactlyTheFirstListPage) {
  const std::string out = RunAdminset(scope_, "");
  EXPECT_EQ(state_.CurrentPage, 1);
  // Asking for page 0 is corrected to page 1, the page the empty action ended on.
  EXPECT_EQ(out, Alone(AdminList, 0));
  EXPECT_NE(out.find("[第1页,共2页,25人]"), std::string::npos);
}

TEST_F(AdminPagesTest, ViewsByAction) {
  state_.CurrentId = 5;
  EXPECT_EQ(RunAdminset(scope_, "addnew"), AdminAddForm(scope_));
  EXPECT_EQ(RunAdminset(scope_, "edit"), AdminEditForm(scope_));
  EXPECT_NE(AdminEditForm(scope_).find("value='u5'"), std::string::npos);
  // Actions are matched by exact case, so "Save" and "EDIT" aren't save and edit. They and unknown
  // words such as "delete" show the list, and the count below confirms that no row was added or
  // removed.
  for (const char* act : {"Save", "EDIT", "addNew", "delete", "list"}) {
    state_.CurrentPage = 2;
    EXPECT_EQ(RunAdminset(scope_, act), Alone(AdminList, 2)) << act;
  }
  EXPECT_EQ(Count(), "25");
}

TEST_F(AdminPagesTest, SaveThenTheSamePageOfTheList) {
  state_.CurrentId = 5;
  state_.CurrentPage = 2;
  PostEdit(5, "renamed");
  const std::string out = RunAdminset(scope_, "save");
  const std::string_view saved = kSavedAlert;
  ASSERT_TRUE(out.starts_with(saved));
  // With the alert cut off, the rest must equal page 2 of the list, read after the save so that it
  // has the new name.
  EXPECT_EQ(out.substr(saved.size()), Alone(AdminList, 2));
  EXPECT_EQ(Column(5, "user_name"), "renamed");
  EXPECT_EQ(out.find("<form"), std::string::npos);
}

TEST_F(AdminPagesTest, DeleteThenList) {
  // Leaves 21 accounts, which makes id 25 the single row of page 2.
  db_.Exec("delete from ywusers where user_id between 21 and 24");
  state_.CurrentId = 25;
  state_.CurrentPage = 2;
  // The only account of page 2 goes, so the list falls back to page 1.
  const std::string out = RunAdminset(scope_, "del");
  EXPECT_EQ(Count(), "20");
  EXPECT_EQ(state_.CurrentPage, 1);
  // The deletion gives no alert, so the output is the list alone. The comparison asks for page 2
  // as well and is corrected in the same way.
  EXPECT_EQ(out, Alone(AdminList, 2));
  EXPECT_NE(out.find("[第1页,共1页,20人]"), std::string::npos);

  // Id 1 is the session's own user, so the refusal stands before the table and the count stays at
  // 20.
  state_.CurrentId = 1;
  const std::string refused = RunAdminset(scope_, "del");
  EXPECT_TRUE(refused.starts_with(std::string(kSelfDeleteAlert) + "<table"));
  EXPECT_EQ(Count(), "20");
}

TEST_F(AdminPagesTest, SaveNewThenList) {
  inputs_.request = {{"S1", "u3|fresh"}, {"T1", "pw"}, {"branch", "1"}, {"power", "7"}};
  const std::string out = RunAdminset(scope_, "savenew");
  const std::string alert = "<script>alert('用户u3已经存在！新建完毕！');</script>";
  ASSERT_TRUE(out.starts_with(alert));
  // The comparison runs after the insert, so its total includes the new account, as the page's own
  // list must.
  EXPECT_EQ(out.substr(alert.size()), Alone(AdminList, 1));
  EXPECT_EQ(Count("user_name='fresh'"), "1");
}

// What each action tells the host: a save that kept the old name is done
// all the same, its two messages in order.
TEST_F(AdminPagesTest, EachActionTellsTheHostHowItEnded) {
  const struct {
    const char* what;
    const char* act;
    int16_t id;
    MapInputs::Values request;
    // nullopt means the action reported no end at all, as when just the list is shown or the
    // posted name cleans to nothing.
    std::optional<ActionEnd> end;
    std::vector<std::string> messages;
  } cases[] = {
      {"list", "", 0, {}, std::nullopt, {}},
      {"create",
       "savenew",
       0,
       {{"S1", "u3|fresh"}, {"T1", "pw"}, {"branch", "1"}, {"power", "7"}},
       ActionEnd::kDone,
       {"用户u3已经存在！", "新建完毕！"}},
      {"taken name",
       "save",
       5,
       {{"T2", "u6"}, {"T4", "0"}, {"branch", "1"}, {"power", "7"}},
       ActionEnd::kDone,
       {"这个用户名已经有人使用！", "保存完毕！"}},
      {"no such account",
       "save",
       99,
       {{"T2", "x"}, {"T4", "0"}},
       ActionEnd::kRefused,
       {"没有找到这个用户！"}},
      {"empty name", "save", 5, {{"T2", " "}}, std::nullopt, {}},
      {"own account", "del", 1, {}, ActionEnd::kRefused, {"用户不能删除自己！"}},
      {"another", "del", 7, {}, ActionEnd::kDone, {}},
  };
  // The cases share one database and run in sequence, so rows added or deleted by one are met by
  // the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordedOutcome outcome;
    scope_.outcome = &outcome;
    inputs_.request = c.request;
    state_.CurrentId = c.id;
    RunAdminset(scope_, c.act);
    EXPECT_EQ(outcome.end, c.end);
    EXPECT_EQ(outcome.messages, c.messages);
  }
  // Each outcome object dies at the end of its round, so the pointer must be cleared or it would
  // refer to a destroyed object.
  scope_.outcome = nullptr;
}

TEST_F(AdminPagesTest, UsersetSavesOnlyTheSessionsOwnAccount) {
  // The component puts the session's userid into CurrentId; the request's
  // id names another account.
  inputs_.session = {{"userid", "5"}, {"userpower", "9"}};
  state_.CurrentId = 5;
  // The request names account 9 and asks for power 9. The save must go to account 5 from the
  // state, and the power there stays 7, since users can't change their own; hence the alert with
  // two messages.
  PostEdit(9, "me", "9");
  const std::string before9 = db_.Scalar("select user_name||user_power||true_name from ywusers where user_id=9");
  const std::string out = RunUserset(scope_, "save");
  EXPECT_EQ(out, std::string(kOwnPowerAlert) + AdminEditForm(scope_));
  EXPECT_NE(out.find("?act=save&id=5&page=0'"), std::string::npos);
  EXPECT_NE(out.find("value='me'"), std::string::npos);
  EXPECT_EQ(Column(5, "user_power"), "7");
  EXPECT_EQ(db_.Scalar("select user_name||user_power||true_name from ywusers where user_id=9"),
            before9);
}

// Here "save" is the one action that writes, again by exact case. The request would suit both a
// save and a creation, so a wrong call would show as a changed name or count.
TEST_F(AdminPagesTest, UsersetOtherActionsOnlyShowTheForm) {
  state_.CurrentId = 5;
  PostEdit(5, "changed");
  inputs_.request["S1"] = "intruder";
  for (const char* act : {"", "del", "savenew", "edit", "SAVE"}) {
    EXPECT_EQ(RunUserset(scope_, act), AdminEditForm(scope_)) << act;
  }
  EXPECT_EQ(Count(), "25");
  EXPECT_EQ(Column(5, "user_name"), "u5");
}

TEST_F(AdminPagesTest, UsersetWithoutAccountShowsNotFound) {
  // No account has id 0, so the page gives the edit form's text for a missing account.
  state_.CurrentId = 0;
  EXPECT_EQ(RunUserset(scope_, ""), ExpectedFragment("user_not_found.html"));
}

}  // namespace
}  // namespace quillmark::testing

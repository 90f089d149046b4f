// A save naming a department that doesn't exist is refused at the door,
// naming the field, before the page runs; and a department's removal can't
// cross a save moving something into it: every category and account ends
// in a department that exists.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "branch/branch_store.h"
#include "data/connection.h"
#include "history/history.h"
#include "live_host.h"

namespace quillmark::web::testing {
namespace {

const history::Actor kActor{1, "chief", "192.0.2.1"};

class DepartmentFieldsTest : public LiveHostTest {
 protected:
  void SetUp() override {
    LiveHostTest::SetUp();
    db_->Exec("insert into branch (branch_id, branch_name, branch_order) values (3, 'desk', 0)");
    AddNewsCategory();
    StartHost();
  }
  // Everything a refused save must leave as it was.
  std::string Stored() {
    return db_->Joined("select class_id||':'||class_name||':'||branch_id from jwclass") + "|" +
           db_->Joined(
               "select user_id||':'||user_name||':'||coalesce(user_branch, -1) from ywusers") +
           "|" + Scalar("select count(*) from qm_history");
  }
};

TEST_F(DepartmentFieldsTest, ASaveNamingAMissingDepartmentIsRefusedNamingItsField) {
  Client chief = SignedIn(kChief);
  const std::string chief_id = std::to_string(kChief.id);
  const struct {
    std::string target;
    std::string form;
    const char* label;
  } cases[] = {
      {"/class?act=save&id=0", "T1=new&T2=1&branch=9999&parent_id=0", "所属部门"},
      {"/class?act=save&id=1", "T1=news&T2=1&branch=4&parent_id=0", "所属部门"},
      {"/admin?act=savenew", "S1=new1&T1=pw&branch=9999&power=7", "所在部门"},
      {"/admin?act=save&id=2", "T2=clerk&T4=1&branch=-1&power=7", "所属部门"},
      {"/admin?act=save&id=" + chief_id, "T2=chief&T4=1&branch=9999&power=9", "所属部门"},
      {"/profile?act=save", "T2=chief&T4=1&branch=9999&power=9", "所属部门"},
  };
  const std::string before = Stored();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + c.form);
    ExpectFieldRefused(chief.PostSameOrigin(c.target, c.form), std::string(c.label) + "不存在");
  }
  EXPECT_EQ(Stored(), before);
  EXPECT_EQ(Scalar("select count(*) from ywusers where user_name='new1'"), "0");
}

// The organisation (0) and a department that exists go through, and so
// does a save that names none.
TEST_F(DepartmentFieldsTest, ADepartmentThatExistsIsStored) {
  Client chief = SignedIn(kChief);
  const struct {
    std::string target;
    std::string form;
    const char* stored;  // the statement reading what the save stored
    const char* want;
  } cases[] = {
      {"/class?act=save&id=1", "T1=news&T2=1&branch=3&parent_id=0",
       "select branch_id from jwclass where class_id=1", "3"},
      {"/class?act=save&id=1", "T1=news&T2=1&parent_id=0",
       "select branch_id from jwclass where class_id=1", "0"},
      {"/admin?act=savenew", "S1=new1&T1=pw&branch=3&power=7",
       "select user_branch from ywusers where user_name='new1'", "3"},
      {"/admin?act=save&id=2", "T2=clerk&T4=1&branch=3&power=7",
       "select user_branch from ywusers where user_id=2", "3"},
      {"/profile?act=save", "T2=chief&T4=1&branch=0&power=9",
       "select user_branch from ywusers where user_id=1", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + c.form);
    EXPECT_EQ(chief.PostSameOrigin(c.target, c.form).status, 303);
    EXPECT_EQ(Scalar(c.stored), c.want);
  }
}

// Each round adds a department, then moves a category and an account into
// it while it is removed. Whichever goes first, the other sees it: a move
// after the removal is refused, a removal after a move is refused, and
// nothing is left in a department that is gone.
TEST_F(DepartmentFieldsTest, ARemovalNeverCrossesAMoveIntoTheDepartment) {
  Client mover = SignedIn(kChief);
  data::Connection remover_conn;
  remover_conn.Open(db_->url());
  constexpr int kRounds = 30;
  int moved = 0;
  int removed = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int64_t id = branch::Add(db_->conn(), kActor, "d" + std::to_string(round), 0);
    const std::string branch = "branch=" + std::to_string(id);
    int category_status = 0;
    int account_status = 0;
    bool remove_done = false;
    std::thread moves([&] {
      category_status =
          mover.PostSameOrigin("/class?act=save&id=1", "T1=news&T2=1&parent_id=0&" + branch).status;
      account_status =
          mover.PostSameOrigin("/admin?act=save&id=2", "T2=clerk&T4=1&power=7&" + branch).status;
    });
    std::thread removal([&] {
      try {
        branch::Remove(remover_conn, kActor, id);
        remove_done = true;
      } catch (const branch::Refusal&) {
      }
    });
    moves.join();
    removal.join();
    for (int status : {category_status, account_status}) {
      EXPECT_TRUE(status == 303 || status == 400) << status;
    }
    EXPECT_EQ(Scalar("select count(*) from jwclass where branch_id<>0 and branch_id not in "
                     "(select branch_id from branch)"),
              "0");
    EXPECT_EQ(Scalar("select count(*) from ywusers where user_branch<>0 and user_branch not in "
                     "(select branch_id from branch)"),
              "0");
    EXPECT_EQ(remove_done,
              Scalar("select count(*) from branch where branch_id=" + std::to_string(id)) == "0");
    moved += category_status == 303 || account_status == 303 ? 1 : 0;
    removed += remove_done ? 1 : 0;
    db_->Exec("update jwclass set branch_id=0");
    db_->Exec("update ywusers set user_branch=0");
  }
  // Both sides were refused sometimes and done sometimes is not promised;
  // every round did one or the other.
  EXPECT_GT(moved + removed, 0);
}

}  // namespace
}  // namespace quillmark::web::testing

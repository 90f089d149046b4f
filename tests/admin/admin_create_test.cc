#include "admin/admin_create.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "admin_fixture.h"
#include "data/recordset.h"
#include "passwords/passwords.h"
#include "quillmark/errors.h"

namespace quillmark::testing {
namespace {

class AdminCreateTest : public AdminTest {
 protected:
  // The assignment replaces the whole request map, so no field of an earlier call is left over for
  // the next one.
  std::string Create(const std::string& names, const std::string& password = "123456",
                     const std::string& branch = "3", const std::string& power = "7") {
    inputs_.request = {{"S1", names}, {"T1", password}, {"branch", branch}, {"power", power}};
    return AdminCreate(scope_);
  }

  // user_name of every account, in id order.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    data::Recordset rs = db_.conn().Query("select user_name from ywusers order by user_id");
    for (; !rs.Eof(); rs.MoveNext()) names.push_back(rs.Field(0).ToText());
    return names;
  }
};

TEST_F(AdminCreateTest, EmptyListCreatesNothing) {
  EXPECT_EQ(Create(""), "<script>alert('新建完毕！');</script>");
  // Clearing the map makes S1 absent rather than empty; both cases must end in the plain
  // completion alert.
  inputs_.request.clear();
  EXPECT_EQ(AdminCreate(scope_), "<script>alert('新建完毕！');</script>");
  EXPECT_EQ(Count(), "0");
}

// Names are split at the bar and at the CR LF pair, then cleaned, and pieces that clean to nothing
// are skipped. A lone CR or LF doesn't split and stays in the name, and neither does the
// full-width bar.
TEST_F(AdminCreateTest, SeparatorsAndCleaning) {
  struct Case {
    std::string list;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"a|b\r\nc", {"a", "b", "c"}},
      {"a\r\n\r\n   \r\n|b\r\n", {"a", "b"}},
      {" zhang san |li,si", {"zhangsan", "lisi"}},
      {"(wang)|（赵）", {"wang)", "（赵）"}},
      {"x\ny|p\rq", {"x\ny", "p\rq"}},
      {"甲｜乙", {"甲｜乙"}},
      {"<b>&'\"|", {"<b>&'\""}},
  };
  for (const Case& c : cases) {
    // Emptied between cases, since "a" occurs in the first two lists and would otherwise be
    // reported as existing.
    db_.Exec("delete from ywusers");
    EXPECT_EQ(Create(c.list), "<script>alert('新建完毕！');</script>") << c.list;
    EXPECT_EQ(Names(), c.names) << c.list;
  }
}

TEST_F(AdminCreateTest, StoredRowHasNameBranchPowerAndHashedPassword) {
  Create("wang", " 12 34 ", "3", "9");
  EXPECT_EQ(Count("user_name='wang' and true_name='wang' and user_branch=3 and "
                  "user_power=9 and user_order is null and email is null"),
            "1");
  const std::string stored =
      db_.Scalar("select user_password from ywusers where user_name='wang'");
  EXPECT_NE(stored, " 12 34 ");
  // The password is hashed with its spaces: the exact text verifies, the text without them
  // doesn't.
  EXPECT_TRUE(passwords::Verify(stored, " 12 34 "));
  EXPECT_FALSE(passwords::Verify(stored, "1234"));
}

TEST_F(AdminCreateTest, PostedNumbersAreConvertedByTheColumn) {
  Create("a", "pw", "2.5", "7.0");
  EXPECT_EQ(Count("user_branch=2 and user_power=7"), "1");
}

// The look-up uses the cleaned name, so "o ld" meets "old". The first new1 is created and the
// second one then finds it.
TEST_F(AdminCreateTest, ExistingAndRepeatedNamesAreReportedInOrder) {
  AddAccount(Account(1).Name("old").Password("keep"));
  AddAccount(Account(2).Name("a<b>'\"c").Password("keep"));
  const std::string out = Create("new1|o ld\r\nnew1|a<b>'\"c|new2");
  // In the script the opening angle bracket and both quotes of a name become unicode escapes, so
  // the name can't end the quoted text; the closing bracket stays as it is.
  EXPECT_EQ(out,
            "<script>alert('用户old已经存在！用户new1已经存在！"
            "用户a\\u003cb>\\u0027\\u0022c已经存在！新建完毕！');</script>");
  EXPECT_EQ(Names(), (std::vector<std::string>{"old", "a<b>'\"c", "new1", "new2"}));
  EXPECT_EQ(Count("user_password='keep'"), "2");
}

// Another request may store a name between this batch's look-up and its
// insert; a trigger plays that request. The name is reported as existing
// and the rest of the batch is still created.
TEST_F(AdminCreateTest, ANameTakenDuringTheBatchIsReportedAndTheBatchGoesOn) {
  // The depth test limits the PostgreSQL trigger to the outer insert. Without it the nested insert
  // of "b" would fire the trigger again and recurse.
  if (db_.on_postgres()) {
    db_.Exec(
        "create function take_b() returns trigger language plpgsql as $$ begin "
        "if new.user_name = 'b' and pg_trigger_depth() = 1 then "
        "insert into ywusers (user_name) values ('b'); end if; return new; end $$");
    db_.Exec(
        "create trigger take_b before insert on ywusers for each row execute function take_b()");
  } else {
    db_.Exec(
        "create trigger take_b before insert on ywusers when new.user_name = 'b' "
        "begin insert into ywusers (user_name) values ('b'); end");
  }
  EXPECT_EQ(Create("a|b|c"), "<script>alert('用户b已经存在！新建完毕！');</script>");
  const std::vector<std::string> names = Names();
  // The neighbours of "b" are looked up, one before and one after it in the list; whether a row
  // "b" remains isn't checked.
  EXPECT_NE(std::find(names.begin(), names.end(), "a"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "c"), names.end());
}

TEST_F(AdminCreateTest, OneHashingPerBatch) {
  Create("a|b|c|d");
  EXPECT_EQ(Count(), "4");
  // One hashing gives every account of the batch the same salted string.
  EXPECT_EQ(db_.Scalar("select count(distinct user_password) from ywusers"), "1");
  EXPECT_TRUE(passwords::Verify(Column(1, "user_password"), "123456"));
  // The next batch hashes afresh.
  Create("e");
  EXPECT_EQ(db_.Scalar("select count(distinct user_password) from ywusers"), "2");
}

TEST_F(AdminCreateTest, ColumnThatCannotHoldThePostFailsKeepingEarlierAccounts) {
  AddAccount(Account(1).Name("old"));
  // "old" is merely reported, then "x" fails on the branch "abc", so the exception takes the place
  // of the alert.
  EXPECT_THROW(Create("old|x", "pw", "abc", "7"), DatabaseError);
  EXPECT_EQ(Count(), "1");
  EXPECT_THROW(Create("y", "pw", "0", "system"), DatabaseError);
  EXPECT_EQ(Count(), "1");
}

TEST_F(AdminCreateTest, IdsAreNeverReusedNorBeyondTheSixteenBitRange) {
  // A session kept for a deleted account must not pass to the next one.
  Create("a|b");
  db_.Exec("delete from ywusers where user_name = 'b'");
  Create("c");
  // Deleting "b" freed id 2, the highest so far; taking the highest id plus one would hand out 2
  // again.
  EXPECT_EQ(db_.Scalar("select user_id from ywusers where user_name = 'c'"), "3");
  // An id the pages couldn't address is refused, not stored.
  AddAccount(Account(32767).Name("top"));
  // The next id would be 32768, one more than a signed 16-bit number can hold.
  EXPECT_THROW(Create("next"), DatabaseError);
  EXPECT_EQ(db_.Scalar("select count(*) from ywusers where user_name = 'next'"), "0");
}

TEST_F(AdminCreateTest, AddFormExact) {
  AddBranch(3, "财务", 1);
  AddBranch(4, "办公室", 5);
  state_.DWNAME = "某局<&>";
  scope_.default_password = "12'34";
  EXPECT_EQ(AdminAddForm(scope_), ExpectedFragment("admin_add_form.html"));
}

TEST_F(AdminCreateTest, AddFormWithoutDefaultPasswordIsEmpty) {
  EXPECT_NE(AdminAddForm(scope_).find("name='T1' size='58' value=''>"), std::string::npos);
}

}  // namespace
}  // namespace quillmark::testing

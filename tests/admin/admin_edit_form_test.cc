/*
 * Checks the HTML of the account edit form and of its two drop-downs, one for the branch and one
 * for the power level. The form is driven by the page state: CurrentId picks the account and
 * CurrentPage is carried into the save link, while the database supplies the account and branch
 * rows. The drop-downs are also called directly with a Value, so null and unlisted numbers can be
 * tried without storing an account for each.
 */
#include "admin/admin_edit_form.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin_fixture.h"

namespace quillmark::testing {
namespace {

class AdminEditFormTest : public AdminTest {
 protected:
  // The values of the options marked selected in the branch select.
  std::vector<std::string> SelectedBranches(const Value& branch) {
    const std::string out = BranchOptions(scope_, branch);
    std::vector<std::string> values;
    const std::string marker = "<option value='";
    for (size_t at = out.find(marker); at != std::string::npos;
         at = out.find(marker, at + 1)) {
      size_t value_end = out.find('\'', at + marker.size());
      // A chosen option goes on after its value with a quote, a space and the word selected. That
      // is 1 + 1 + 8 = 10 characters, compared from the closing quote.
      if (out.compare(value_end, 10, "' selected") == 0) {
        values.push_back(out.substr(at + marker.size(), value_end - at - marker.size()));
      }
    }
    return values;
  }
};

TEST_F(AdminEditFormTest, ExactForm) {
  AddBranch(3, "财务", 1);
  AddBranch(4, "办<公>室", 5);
  // Written out because AddAccount has no mphone, fphone, QQ or MSN. The last two are quoted as
  // identifiers, since PostgreSQL would fold the bare names to lower case.
  db_.Exec(
      "insert into ywusers (user_id, user_name, user_password, user_power, user_branch, "
      "user_order, true_name, email, ophone, mphone, fphone, \"QQ\", \"MSN\") values (5, 'li''si', "
      "'secret', 7, 3, -2, '<Li> \"Si\"', 'l@x.cn', '010', '139', '020', '12345', 'l@msn')");
  state_.DWNAME = "本单位";
  state_.CurrentId = 5;
  state_.CurrentPage = 2;
  EXPECT_EQ(AdminEditForm(scope_), ExpectedFragment("admin_edit_form.html"));
}

TEST_F(AdminEditFormTest, NullColumnsRenderEmptyAndPasswordNeverShows) {
  // Just the name and the password are set, so the other columns are null.
  AddAccount(Account(8).Name("wang").Password("secret"));
  state_.CurrentId = 8;
  const std::string out = AdminEditForm(scope_);
  EXPECT_EQ(out.find("secret"), std::string::npos);
  EXPECT_NE(out.find("?act=save&id=8&page=0'"), std::string::npos);
  for (const char* field : {"T4", "T5", "T6", "T7", "T8", "T9", "T10", "T11"}) {
    EXPECT_NE(out.find("name='" + std::string(field) + "' size='20' value=''"),
              std::string::npos)
        << field;
  }
  EXPECT_NE(out.find("<option value=9>系统管理员</option><option value=7>普通管理员</option>"),
            std::string::npos);
  // Branch and power are both null, so neither drop-down may mark an option.
  EXPECT_EQ(out.find("selected"), std::string::npos);
}

TEST_F(AdminEditFormTest, MissingAccount) {
  // The table is empty, so no id can match; 0 and -1 must give the same text as an ordinary
  // unknown id.
  for (int id : {0, 9, -1}) {
    state_.CurrentId = static_cast<int16_t>(id);
    EXPECT_EQ(AdminEditForm(scope_), ExpectedFragment("user_not_found.html"));
  }
}

// Level 8 lies between the two options and isn't moved to a neighbour. Null and 0 mark nothing
// either.
TEST(PowerSelectTest, MarksOnlyAnEqualLevel) {
  const std::string none =
      "<select name=power size=1><option value=9>系统管理员</option>"
      "<option value=7>普通管理员</option></select>";
  EXPECT_EQ(PowerSelect(Value(9)),
            "<select name=power size=1><option value=9 selected>系统管理员</option>"
            "<option value=7>普通管理员</option></select>");
  EXPECT_EQ(PowerSelect(Value(7)),
            "<select name=power size=1><option value=9>系统管理员</option>"
            "<option value=7 selected>普通管理员</option></select>");
  EXPECT_EQ(PowerSelect(Value(8)), none);
  EXPECT_EQ(PowerSelect(Value(0)), none);
  EXPECT_EQ(PowerSelect(Value::Null()), none);
}

// Value 0 selects the option for the organisation, which is present without a branch row. Branch
// 44 has no row, and null isn't taken for 0, so both leave the drop-down without a mark.
TEST_F(AdminEditFormTest, BranchSelections) {
  AddBranch(3, "a", 1);
  AddBranch(6, "b", 2);
  EXPECT_EQ(SelectedBranches(Value(0)), (std::vector<std::string>{"0"}));
  EXPECT_EQ(SelectedBranches(Value(3)), (std::vector<std::string>{"3"}));
  EXPECT_EQ(SelectedBranches(Value(44)), (std::vector<std::string>{}));
  EXPECT_EQ(SelectedBranches(Value::Null()), (std::vector<std::string>{}));
  // A branch row numbered 0 is marked beside the organisation.
  AddBranch(0, "zero", 0);
  EXPECT_EQ(SelectedBranches(Value(0)), (std::vector<std::string>{"0", "0"}));
}

// The organisation's option is there even with no branches; its label is empty while no name is
// set.
TEST_F(AdminEditFormTest, EmptyBranchTableAndUnsetName) {
  EXPECT_EQ(BranchOptions(scope_, Value(0)),
            "<select size=1 name=branch><option value='0' selected></option></select>");
}

// Inserted as 9, 2, 5 with the same order number, so the ids must decide: 2, 5, 9. Value 1 matches
// none of them, hence no mark.
TEST_F(AdminEditFormTest, BranchesOfEqualOrderComeInIdOrder) {
  AddBranch(9, "i", 1);
  AddBranch(2, "b", 1);
  AddBranch(5, "e", 1);
  EXPECT_EQ(BranchOptions(scope_, Value(1)),
            "<select size=1 name=branch><option value='0'></option>"
            "<option value='2'>b</option><option value='5'>e</option>"
            "<option value='9'>i</option></select>");
}

}  // namespace
}  // namespace quillmark::testing

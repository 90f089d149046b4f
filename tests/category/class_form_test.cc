/*
 * Compares the HTML of the category form with expected text, either in full or by a piece that has
 * to be found in it. In the first fixture a test adds departments and categories, then calls Form,
 * which resets the page state, loads the parent choices into it and appends the form for one id.
 * Id 0 gives the form for a new category and other ids the edit form. The second fixture makes its
 * own tables without the usual constraints, so that nulls and numbers too wide for the form can be
 * stored and read back.
 */
#include "category/class_form.h"

#include <gtest/gtest.h>

#include "category/category_fixture.h"
#include "category/category_tree.h"
#include "category/class_tree_load.h"
#include "quillmark/errors.h"

namespace quillmark::testing {
namespace {

// The form's fixed pieces around what varies.
std::string FormText(int id, std::string_view title, std::string_view name_html, int order,
                     bool shown, std::string_view branch_select, std::string_view options,
                     bool may_add) {
  // The texts passed in are placed as they stand, so a caller gives names already escaped. The
  // branch argument is a whole select element, while the options argument goes inside the parent
  // select, after its fixed entry of value 0.
  std::string s = "<table border='1' width='100%' id='table1' style='border-collapse: collapse' "
                  "bordercolor='#C0C0C0'><form method='POST' action='?act=save&id=" +
                  std::to_string(id) + "'> <tr><td colspan='6' bgcolor='#C0C0C0'>" +
                  std::string(title) + "</td> </tr>   <tr><td width='14%'>栏目名称</td>" +
                  "  <td width='21%'>   <p><input type='text' name='T1' size='20' value='" +
                  std::string(name_html) + "'></p></td><td width='10%'>排序</td>" +
                  "<td width='24%'><input type='text' name='T2' size='20' value='" +
                  std::to_string(order) + "'></td><td width='15%'>是否显示</td>" +
                  "<td width='14%'><input type='checkbox' name='C1' value='ON'" +
                  (shown ? " checked" : "") + "></td>  </tr>   " +
                  "<tr><td width='14%'>所属部门</td><td width='21%'>" + std::string(branch_select) +
                  "</td><td width='10%'>父栏目</td><td width='24%'>" +
                  "<select size='1' name='parent_id'><option value='0'>全部</option>" +
                  std::string(options) + "</select>" +
                  "</td><td width='15%'>是否允许下级用户添加文章</td><td width='14%'>" +
                  (may_add ? "<input type='checkbox' name='C2' value='ON' checked>"
                           : "<input type='checkbox' name='C2' value='ON'>") +
                  "</td></tr>   <tr><td colspan='6' align='center'>" +
                  "<input type='submit' value='提交' name='B1'></td>    </tr></form></table>";
  // Only the two flags choose between texts: each one adds or leaves out the word checked in its
  // own checkbox.
  return s;
}

// Form takes the organisation name from dwname_ at each call, so a test that changes it has to do
// so before calling Form.
class ClassFormTest : public CategoryTest {
 protected:
  std::string Form(int16_t id) {
    MapInputs inputs;
    // A fresh state for each call keeps the choices of an earlier Form call in the same test out
    // of this one. The reset also clears the organisation name, which is why it is set again after
    // it.
    state_ = PageState{};
    state_.DWNAME = dwname_;
    // This has to come before the form is appended: it puts the ids and indented labels of the
    // parent choices into the state.
    ClassTreeLoad(state_, CategoryForest::Read(db_.conn(), CategoryColumns::kTree));
    PageScope scope{db_.conn(), inputs, state_, {}};
    return Appended(AppendClassForm, scope, id);
  }
  void TwoBranches() {
    // Added against the expected order: department 1 has the higher order, 9 against 5, and so is
    // listed before 2. Its angle brackets show whether names are escaped.
    AddBranch(2, "办公室", 5);
    AddBranch(1, "财务<科>", 9);
  }
  void SmallTree() {
    // Category 7 differs from a new category's values in every field: order 12, parent 3, not
    // shown, adding allowed, department 2. A form that fell back to the new values would be
    // noticed.
    Add(NewCategory{3, "parent", 5, 0});
    Add(NewCategory{7, "seven's <b>", 12, 3, false, true, 2});
  }
};

// The expected page comes from a stored fragment with three places filled in. Category 7 is one
// level below 3, so its label has one glyph in front, and neither a department nor a parent in the
// filled lists is marked as selected.
TEST_F(ClassFormTest, NewCategoryFormExactly) {
  TwoBranches();
  SmallTree();
  EXPECT_EQ(Form(0),
            FillIn(ExpectedFragment("class_new_form.html"),
                   {{"org", "本单位"},
                    {"branches",
                     "<option value=1>财务&lt;科&gt;</option><option value=2>办公室</option>"},
                    {"parents",
                     "<option value=\"3\">parent</option>"
                     "<option value=\"7\">┠seven&#39;s &lt;b&gt;</option>"}}));
}

// Parent 3 and department 2 are marked, the first checkbox is unticked and the second ticked, as
// stored. Category 7 is itself among its parent choices; saving that choice keeps the stored
// parent, so the list need not leave it out.
TEST_F(ClassFormTest, EditFormShowsTheStoredValues) {
  TwoBranches();
  SmallTree();
  EXPECT_EQ(Form(7),
            FormText(7, "修改栏目", "seven&#39;s &lt;b&gt;", 12, false,
                     "<select size='1' name='branch'><option value=0>本单位</option>"
                     "<option value=1>财务&lt;科&gt;</option>"
                     "<option value=2 selected>办公室</option></select>",
                     "<option value=\"3\" selected>parent</option>"
                     "<option value=\"7\">┠seven&#39;s &lt;b&gt;</option>",
                     true));
}

// With no row 99 the fields hold an empty name, order 0, a ticked display box, an unticked adding
// box and department 0. The title and the id in the form's action still follow the requested id,
// and posting such a form writes nothing.
TEST_F(ClassFormTest, MissingCategoryGivesNewValuesUnderTheEditTitle) {
  SmallTree();
  EXPECT_EQ(Form(99), FormText(99, "修改栏目", "", 0, true,
                               "<select size='1' name='branch'><option value=0 selected>本单位"
                               "</option></select>",
                               "<option value=\"3\">parent</option>"
                               "<option value=\"7\">┠seven&#39;s &lt;b&gt;</option>",
                               false));
}

// The stored department 8 is neither 0 nor one of the two rows, so no option carries the selected
// mark. A browser then shows the first option of the list, which is the organisation itself.
TEST_F(ClassFormTest, BranchThatNamesNoDepartmentMarksNothing) {
  TwoBranches();
  Add(NewCategory{4, "x", 0, 0, true, std::nullopt, 8});
  const std::string form = Form(4);
  EXPECT_NE(form.find("<select size='1' name='branch'><option value=0>本单位</option>"
                      "<option value=1>财务&lt;科&gt;</option><option value=2>办公室</option>"
                      "</select>"),
            std::string::npos);
  // A null canadd shows the box unticked.
  EXPECT_NE(form.find("<input type='checkbox' name='C2' value='ON'></td>"), std::string::npos);
}

// The organisation's entry has value 0 and stays in the list even when its name is empty; only its
// text disappears.
TEST_F(ClassFormTest, OrganisationNameIsEscapedAndMayBeEmpty) {
  dwname_ = "A&B \"Co\"";
  EXPECT_NE(Form(0).find("<option value=0 selected>A&amp;B &quot;Co&quot;</option></select>"),
            std::string::npos);
  dwname_ = "";
  EXPECT_NE(Form(0).find("<option value=0 selected></option></select>"), std::string::npos);
}

// Department 4 leads with order 2. Departments 5 and 3 tie on order 1, and 3 comes first by id
// although 5 was inserted before it.
TEST_F(ClassFormTest, EqualBranchOrdersComeInIdOrder) {
  AddBranch(5, "five", 1);
  AddBranch(3, "three", 1);
  AddBranch(4, "four", 2);
  EXPECT_NE(Form(0).find("<option value=4>four</option><option value=3>three</option>"
                         "<option value=5>five</option></select>"),
            std::string::npos);
}

// Stored values the form cannot show: a database without the site's
// constraints, as older data may be.
class ClassFormStoredValuesTest : public ::testing::Test {
 protected:
  ClassFormStoredValuesTest() : db_(false) {
    // Typeless columns on SQLite; on PostgreSQL plain integers without the
    // schema's NOT NULL and boolean.
    db_.Exec(db_.on_postgres()
                 ? "create table jwclass(class_id integer primary key, class_name text, "
                   "class_order integer, isshow integer, canadd integer, branch_id integer, "
                   "parent_id integer, class_path text, class_child text)"
                 : "create table jwclass(class_id integer primary key, class_name text, "
                   "class_order, isshow, canadd, branch_id, parent_id, class_path, class_child)");
    // No test here adds a department, but the form lists them, so the table has to exist.
    db_.Exec("create table branch(branch_id integer primary key, branch_name text, "
             "branch_order integer)");
  }
  // The tree is not loaded here, unlike in the first fixture. A ConversionError therefore comes
  // from the form's own reading of the category and not from building the parent choices.
  std::string Form(int16_t id) {
    MapInputs inputs;
    PageState state;
    PageScope scope{db_.conn(), inputs, state, {}};
    return Appended(AppendClassForm, scope, id);
  }
  TestDatabase db_;
};

TEST_F(ClassFormStoredValuesTest, NullsAndWideNumbersFailAndANullCanaddDoesNot) {
  // Each of the first seven rows has one bad value, so a failure points to one column: null name,
  // order, display flag, department and parent in rows 1 to 5, then 40000 and -40000, which lie
  // outside the 16-bit range of -32768 to 32767. Row 8 has a null only in canadd.
  const char* rows[] = {
      "insert into jwclass values(1,null,0,1,0,0,0,'0','1')",
      "insert into jwclass values(2,'n',null,1,0,0,0,'0','2')",
      "insert into jwclass values(3,'n',0,null,0,0,0,'0','3')",
      "insert into jwclass values(4,'n',0,1,0,null,0,'0','4')",
      "insert into jwclass values(5,'n',0,1,0,0,null,'0','5')",
      "insert into jwclass values(6,'n',40000,1,0,0,0,'0','6')",
      "insert into jwclass values(7,'n',0,1,0,0,-40000,'0','7')",
      "insert into jwclass values(8,'ok',0,1,null,0,0,'0','8')",
  };
  for (const char* sql : rows) db_.Exec(sql);
  for (int16_t id = 1; id <= 7; ++id) {
    EXPECT_THROW(Form(id), ConversionError) << "category " << id;
  }
  EXPECT_NE(Form(8).find("value='ok'"), std::string::npos);
}

}  // namespace
}  // namespace quillmark::testing

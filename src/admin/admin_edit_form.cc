/*
 * Builds the HTML of the account edit form and of its power and branch selects, reading the rows
 * straight from the database. AdminEditForm looks up the account, then appends markup and escaped
 * fields in page order, passing the stored values to BranchOptions and PowerSelect so that the
 * current choices come preselected. BranchOptions runs its own query while the account's recordset
 * is still open. The input names T2 to T11, branch and power are the ones AdminSave reads back.
 */
#include "admin/admin_edit_form.h"

#include <string_view>

#include "admin/field_markup.h"
#include "data/recordset.h"
#include "markup/markup.h"

namespace quillmark {
namespace {

// branch_id ends the order so that branches of equal order always come in
// the same order.
constexpr std::string_view kBranchQuery =
    "select * from branch order by branch_order desc,branch_id";

constexpr std::string_view kNotFound = "<br>这个用户不存在或者已经被删除！<br>";

}  // namespace

// The comparison is numeric, so a power that comes as the text "7" still marks 7, while null
// equals nothing and leaves both options unmarked.
std::string PowerSelect(const Value& power) {
  std::string out = "<select name=power size=1>";
  out += power == Value(9) ? "<option value=9 selected>系统管理员</option>"
                           : "<option value=9>系统管理员</option>";
  out += power == Value(7) ? "<option value=7 selected>普通管理员</option>"
                           : "<option value=7>普通管理员</option>";
  out += "</select>";
  return out;
}

std::string BranchOptions(PageScope& scope, const Value& branch) {
  data::Recordset rs = scope.Conn.Query(kBranchQuery);
  std::string out = "<select size=1 name=branch>";
  // The option for branch 0 is written here rather than read from the table, so it is offered even
  // when there are no branch rows.
  out += branch == Value(0) ? "<option value='0' selected>" : "<option value='0'>";
  AppendHtmlEscaped(out, scope.state.DWNAME);
  out += "</option>";
  for (; !rs.Eof(); rs.MoveNext()) {
    const Value& id = rs.Field("branch_id");
    out += "<option value='";
    AppendHtmlEscaped(out, id.ToText());
    // Both alternatives begin with the quote that closes the value attribute.
    out += branch == id ? "' selected>" : "'>";
    AppendField(out, rs, "branch_name");
    out += "</option>";
  }
  out += "</select>";
  rs.Close();
  return out;
}

std::string AdminEditForm(PageScope& scope) {
  // The id is a 16-bit integer, so joining it to the SQL text can add nothing but digits and a
  // leading minus.
  const int16_t id = scope.state.CurrentId;
  data::Recordset rs =
      scope.Conn.Query("select * from ywusers where user_id=" + std::to_string(id));
  if (rs.Eof()) {
    rs.Close();
    return std::string(kNotFound);
  }
  std::string out =
      "<table border='1' width='99%' id='table2' style='border-collapse: collapse' "
      "bordercolor='#C0C0C0'><form method='POST' action='?act=save&id=";
  out += std::to_string(id);
  out += "&page=";
  out += std::to_string(scope.state.CurrentPage);
  out += "'><tr><td>用户名</td><td><p><input type='text' name='T2' size='20' value='";
  AppendField(out, rs, "user_name");
  // The password box is sent empty, and AdminSave keeps the stored hash when T3 comes back empty.
  out += "'></p></td><td>密码</td><td><input type='password' name='T3' size='20'></td>"
         "<td>排序</td><td><input type='text' name='T4' size='20' value='";
  AppendField(out, rs, "user_order");
  out += "'></td></tr><tr><td>真实姓名</td><td><input type='text' name='T5' size='20' value='";
  AppendField(out, rs, "true_name");
  out += "'></td><td>所属部门</td><td>";
  out += BranchOptions(scope, rs.Field("user_branch"));
  out += "</td><td>权限</td><td>";
  out += PowerSelect(rs.Field("user_power"));
  out += "</td></tr><tr><td>办公电话</td><td><input type='text' name='T6' size='20' value='";
  AppendField(out, rs, "ophone");
  out += "'></td><td>手机/小灵通</td><td><input type='text' name='T7' size='20' value='";
  AppendField(out, rs, "mphone");
  out += "'></td><td>家庭电话</td><td><input type='text' name='T8' size='20' value='";
  AppendField(out, rs, "fphone");
  out += "'></td></tr><tr><td>E-mail</td><td><input type='text' name='T9' size='20' value='";
  AppendField(out, rs, "email");
  out += "'></td><td>QQ</td><td><input type='text' name='T10' size='20' value='";
  AppendField(out, rs, "QQ");
  out += "'></td><td>MSN</td><td><input type='text' name='T11' size='20' value='";
  AppendField(out, rs, "MSN");
  out += "'></td></tr>"
         "<tr><td>　</td><td>　</td><td>　</td><td>　</td><td>　</td><td>　</td></tr>"
         "<tr><td colspan='6'><p align='center'><input type='submit' value='提交' name='B2'></td>"
         "</tr></form></table>";
  rs.Close();
  return out;
}

}  // namespace quillmark

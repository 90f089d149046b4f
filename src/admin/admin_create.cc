#include "admin/admin_create.h"

#include <optional>
#include <string_view>
#include <vector>

#include "accounts/account_names.h"
#include "admin/admin_edit_form.h"
#include "admin/admin_save.h"
#include "data/recordset.h"
#include "markup/markup.h"
#include "passwords/passwords.h"
#include "quillmark/errors.h"

namespace quillmark {
std::string AdminAddForm(PageScope& scope) {
  std::string out =
      "<table border='1' width='99%' id='table2' style='border-collapse: collapse' "
      "bordercolor='#C0C0C0'>"
      "<form method='POST' action='?act=savenew'>"
      "<tr><td width='99%' colspan='3' bgcolor='#CCCCCC' height='24'><b>新增管理员：</b></td></tr>"
      "<tr><td align='right' width='13%'>姓名：</td>"
      "<td width='60%'><p><textarea rows='8' name='S1' cols='56'></textarea></p></td>"
      "<td width='26%'>可同时输入多个管理员，名字之间请用回车或者“|”分隔。</td></tr>"
      "<tr><td align='right' width='13%'>密码：</td>"
      "<td width='60%'><input type='text' name='T1' size='58' value='";
  AppendHtmlEscaped(out, scope.default_password);
  out += "'></td><td width='26%'>　</td></tr>"
         "<tr><td align='right' width='13%'>所在部门：</td><td width='60%'>";
  out += BranchOptions(scope, Value(0));
  out += "</td><td width='26%'>　</td></tr>"
         "<tr><td align='right' width='13%'>权限：</td><td width='60%'>";
  out += PowerSelect(Value(7));
  out += "</td><td width='26%'>　</td></tr>"
         "<tr><td colspan='3' align='center'>"
         "<input type='submit' value='提交' name='B1'></td>"
         "</tr></form></table>";
  return out;
}

std::string AdminCreate(PageScope& scope) {
  data::Recordset rs;
  const Value power = scope.inputs.Request("power");
  const Value branch = scope.inputs.Request("branch");
  const std::string password = scope.inputs.Request("T1").ToText();
  const std::vector<std::string> pieces =
      accounts::SplitNameList(scope.inputs.Request("S1").ToText());
  const std::string query = "select * from ywusers where user_name=?";

  // Every account of the batch gets the same password, so it is hashed once,
  // and only when a name is actually created.
  std::optional<std::string> password_hash;
  std::vector<std::string> messages;
  for (const std::string& piece : pieces) {
    std::string name = accounts::CleanName(piece);
    // CleanName leaves no space, so an empty name is the only blank one.
    if (accounts::TrimSpaces(name).empty()) continue;
    // Each account and its history entry are stored together, and the
    // accounts stored before a failure stay.
    data::Transaction transaction(scope.Conn);
    rs.Open(query, scope.Conn, data::CursorType::kKeyset,
            data::LockType::kOptimistic, {Value(name)});
    bool exists = !rs.Eof();
    if (!exists) {
      if (!password_hash) password_hash = passwords::Hash(password);
      rs.AddNew();
      rs.SetField("user_name", Value(name));
      rs.SetField("true_name", Value(name));
      rs.SetField("user_password", Value(*password_hash));
      rs.SetField("user_power", power);
      rs.SetField("user_branch", branch);
      try {
        rs.Update();
      } catch (const DatabaseError& e) {
        // Another request created the name since it was looked up: it
        // exists, as far as this batch is concerned, and the batch goes on.
        if (!e.IsUniqueViolation()) throw;
        exists = true;
      }
    }
    if (exists) {
      messages.push_back("用户" + name + "已经存在！");
      rs.Close();
      continue;
    }
    const Value key = rs.Field("user_id");
    rs.Close();
    if (Recording(scope) && key.kind() == Value::Kind::kInteger) {
      RecordAccountChange(scope, "create", key.integer(), std::nullopt);
    }
    transaction.Commit();
  }
  messages.push_back("新建完毕！");
  ReportEnd(scope, ActionEnd::kDone, messages);
  return AlertScript(messages);
}

}  // namespace quillmark

#include "admin/admin_save.h"

#include <string_view>
#include <vector>

#include "accounts/account_fields.h"
#include "accounts/account_names.h"
#include "data/recordset.h"
#include "markup/markup.h"
#include "passwords/passwords.h"

namespace quillmark {
namespace {

constexpr std::string_view kNameTaken = "这个用户名已经有人使用！";
constexpr std::string_view kOwnPower = "用户不能自己修改自己的权限！";
constexpr std::string_view kSaved = "保存完毕！";
constexpr std::string_view kNotFound = "没有找到这个用户！";
constexpr std::string_view kOwnDelete = "用户不能删除自己！";

// A free-text field as posted; an absent one stores the empty text.
Value PostedText(const PageScope& scope, std::string_view key) {
  return Value(scope.inputs.Request(key).ToText());
}

bool NameInUse(PageScope& scope, const std::string& name) {
  data::Recordset count =
      scope.Conn.Query("select count(*) from ywusers where user_name=?", {Value(name)});
  // Comparing as Values works whether the engine returns the count as a number or as text.
  const bool in_use = !(count.Field(0) == Value(0));
  count.Close();
  return in_use;
}

}  // namespace

std::string AdminSave(PageScope& scope) {
  const std::string name =
      accounts::CleanName(accounts::TrimSpaces(scope.inputs.Request("T2").ToText()));
  if (name.empty()) return "";

  const int16_t id = scope.state.CurrentId;
  std::vector<std::string> messages;
  data::Transaction transaction(scope.Conn);
  data::Recordset rs;
  rs.Open("select * from ywusers where user_id=" + std::to_string(id), scope.Conn,
          data::CursorType::kKeyset, data::LockType::kOptimistic);
  if (rs.Eof()) {
    rs.Close();
    ReportEnd(scope, ActionEnd::kRefused, {std::string(kNotFound)});
    return AlertScript(kNotFound);
  }
  std::optional<history::RowSnapshot> before;
  if (Recording(scope)) before = accounts::AccountFields(scope.Conn, id);

  bool rename = false;
  if (name != rs.Field("user_name").ToText()) {
    if (NameInUse(scope, name)) {
      messages.emplace_back(kNameTaken);
    } else {
      rename = true;
    }
  }

  // Every posted number is converted before the password is hashed or any
  // field is touched, so a bad post costs nothing and changes nothing.
  const int16_t order = ToInt16(scope.inputs.Request("T4"), "T4");
  const int16_t branch = ToInt16(scope.inputs.Request("branch"), "branch");
  const int16_t session_user = ToInt16(scope.inputs.Session("userid"), "userid");
  bool set_power = false;
  int16_t power = 0;
  if (session_user == id) {
    power = ToInt16(scope.inputs.Request("power"), "power");
    if (!(Value(power) == rs.Field("user_power"))) messages.emplace_back(kOwnPower);
  } else if (ToInt16(scope.inputs.Session("userpower"), "userpower") >= 9) {
    power = ToInt16(scope.inputs.Request("power"), "power");
    set_power = true;
  }

  if (rename) rs.SetField("user_name", Value(name));
  // The password is stored as posted, spaces and all, but only as its hash.
  const std::string password = scope.inputs.Request("T3").ToText();
  if (!password.empty()) {
    rs.SetField("user_password", Value(passwords::Hash(password)));
  }
  rs.SetField("user_order", Value(order));
  rs.SetField("true_name", PostedText(scope, "T5"));
  rs.SetField("user_branch", Value(branch));
  if (set_power) rs.SetField("user_power", Value(power));
  rs.SetField("ophone", PostedText(scope, "T6"));
  rs.SetField("mphone", PostedText(scope, "T7"));
  rs.SetField("fphone", PostedText(scope, "T8"));
  rs.SetField("email", PostedText(scope, "T9"));
  rs.SetField("QQ", PostedText(scope, "T10"));
  rs.SetField("MSN", PostedText(scope, "T11"));
  rs.Update();
  messages.emplace_back(kSaved);
  rs.Close();
  if (Recording(scope)) {
    RecordAccountChange(scope, "save", id, before,
                        password.empty() ? std::string_view() : history::kPasswordChanged);
  }
  transaction.Commit();
  // The other fields are stored even when the new name was refused: the
  // save is done, and its messages say what it left.
  ReportEnd(scope, ActionEnd::kDone, messages);
  return AlertScript(messages);
}

std::string AdminDelete(PageScope& scope) {
  const int16_t id = scope.state.CurrentId;
  if (ToInt16(scope.inputs.Session("userid"), "userid") == id) {
    ReportEnd(scope, ActionEnd::kRefused, {std::string(kOwnDelete)});
    return AlertScript(kOwnDelete);
  }
  data::Transaction transaction(scope.Conn);
  std::optional<history::RowSnapshot> before;
  if (Recording(scope)) before = accounts::AccountFields(scope.Conn, id);
  scope.Conn.Execute("delete from ywusers where user_id=" + std::to_string(id));
  if (before) RecordAccountChange(scope, "delete", id, before);
  transaction.Commit();
  ReportEnd(scope, ActionEnd::kDone);
  return "";
}

void RecordAccountChange(const PageScope& scope, std::string_view action, int64_t id,
                         const std::optional<history::RowSnapshot>& before,
                         std::string_view note) {
  std::optional<history::RowSnapshot> after = accounts::AccountFields(scope.Conn, id);
  const std::optional<history::RowSnapshot>& named = after ? after : before;
  history::Change change{.page = std::string(scope.page),
                         .action = std::string(action),
                         .object_kind = std::string(history::kAccount),
                         .object_id = id,
                         .object_name = named ? named->Field("user_name").ToText() : std::string(),
                         .note = std::string(note)};
  if (before) change.before = before->Json();
  if (after) change.after = after->Json();
  RecordChange(scope, change);
}

}  // namespace quillmark

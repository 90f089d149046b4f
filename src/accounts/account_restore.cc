#include "accounts/account_restore.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "accounts/account_fields.h"
#include "accounts/account_names.h"
#include "data/recordset.h"
#include "data/sql_values.h"
#include "runtime/ascii.h"
#include "runtime/json_text.h"

namespace quillmark::accounts {
history::RestoreResult RestoreAccount(data::Connection& conn, const history::Entry& entry,
                                      const history::Actor& actor) {
  Fields fields = ParseFlatObject(*entry.before);
  const int64_t id = entry.object_id;
  const Value* name_field = FindField(fields, "user_name");
  const std::string name = name_field != nullptr ? name_field->ToText() : entry.object_name;
  data::Transaction transaction(conn, data::TransactionKind::kImmediate);
  if (std::optional<std::string> holder =
          data::QueryText(conn, "select user_name from ywusers where user_id=?", {Value(id)})) {
    return history::Refused("编号 " + std::to_string(id) + " 已经属于管理员「" + *holder +
                            "」，不能恢复。");
  }
  if (data::QueryText(conn, "select user_id from ywusers where user_name=?", {Value(name)})) {
    return history::Refused("用户名「" + name + "」已经有人使用，不能恢复。");
  }
  const std::string key = NameKey(name);
  if (std::optional<std::string> similar = data::QueryText(
          conn,
          "select ywusers.user_name from qm_account_names join ywusers on "
          "ywusers.user_id = qm_account_names.user_id where qm_account_names.name_key=?",
          {Value(key)})) {
    return history::Refused("用户名「" + name + "」与管理员「" + *similar +
                            "」的用户名太像，不能恢复。");
  }
  // No password was kept: the account can't sign in until one is set.
  fields.erase(
      std::remove_if(fields.begin(), fields.end(),
                     [](const auto& f) { return EqualsIgnoreCase(f.first, "user_password"); }),
      fields.end());
  history::InsertKeptRow(conn, "ywusers", fields);
  conn.Execute("delete from qm_account_names where user_id=?", {Value(id)});
  conn.Execute("insert into qm_account_names (user_id, name_key) values (?, ?)",
               {Value(id), Value(key)});

  std::optional<history::RowSnapshot> after = AccountFields(conn, id);
  history::WriteEntry(conn, actor,
                      {.page = "history",
                       .action = "restore",
                       .object_kind = std::string(history::kAccount),
                       .object_id = id,
                       .object_name = name,
                       .after = after ? std::optional(after->Json()) : std::nullopt,
                       .detail = "{\"from_entry\":" + std::to_string(entry.entry_id) + "}"});
  transaction.Commit();
  return {true,
          {"管理员「" + name + "」（编号 " + std::to_string(id) + "）已恢复。",
           "它没有密码：请在“修改”中为它设置新密码，之后才能登录。"}};
}

}  // namespace quillmark::accounts

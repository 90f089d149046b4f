#include "host/history_restore.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>

#include "admin/admin_save.h"
#include "category/class_path_rebuild.h"
#include "category/class_save.h"
#include "data/recordset.h"
#include "host/account_names.h"
#include "quillmark/errors.h"
#include "runtime/ascii.h"
#include "runtime/json_text.h"

namespace quillmark::host {
namespace {

using Fields = std::vector<std::pair<std::string, Value>>;

// Points into `fields`, so RestoreCategory can change the kept parent in place. The pointer goes
// stale once the vector grows or loses elements.
Value* FieldOf(Fields& fields, std::string_view name) {
  for (auto& [column, value] : fields) {
    if (EqualsIgnoreCase(column, name)) return &value;
  }
  return nullptr;
}

// The first column of the first row, as text; nullopt without a row.
std::optional<std::string> Lookup(data::Connection& conn, std::string_view sql, const Value& key) {
  data::Recordset rs = conn.Query(sql, {key});
  std::optional<std::string> found;
  // An optional keeps "no row" apart from a row whose first column is empty; the clash checks
  // depend on that difference.
  if (!rs.Eof()) found = rs.Field(0).ToText();
  rs.Close();
  return found;
}

// Inserts the kept fields under the table's own spelling of their columns.
// The column names come from stored text, so only names the table has now
// reach the statement; a column dropped since is left out and one added
// since takes its default.
void InsertKeptRow(data::Connection& conn, std::string_view table, const Fields& fields) {
  // The condition matches no row: the statement is prepared only for its column list. `table` is
  // spliced into the SQL, so callers must pass a literal, never stored text.
  std::unique_ptr<data::Statement> probe =
      conn.driver().Prepare("select * from " + std::string(table) + " where 1 = 0", {});
  const std::vector<data::ColumnInfo> columns = probe->Columns();
  probe.reset();
  std::string names;
  std::string marks;
  std::vector<Value> params;
  for (const auto& field : fields) {
    const std::string& name = field.first;
    auto column = std::find_if(columns.begin(), columns.end(),
                               [&](const data::ColumnInfo& c) { return EqualsIgnoreCase(c.name, name); });
    // A double quote inside the name would end the quoted identifier built below, so such a column
    // is left out like a dropped one.
    if (column == columns.end() || column->name.find('"') != std::string::npos) continue;
    // `params` grows only with a column that is kept, so a skipped field leaves no stray comma: of
    // a, b and c with a dropped, the lists read "b", "c" and ?, ?.
    if (!params.empty()) {
      names += ", ";
      marks += ", ";
    }
    names += '"' + column->name + '"';
    marks += '?';
    params.push_back(field.second);
  }
  conn.Execute("insert into " + std::string(table) + " (" + names + ") values (" + marks + ")",
               params);
}

RestoreResult Refused(std::string message) { return {false, {std::move(message)}}; }

std::string Decimal(int64_t n) { return std::to_string(n); }

RestoreResult RestoreCategory(data::Connection& conn, const history::Entry& entry,
                              const history::Actor& actor) {
  Fields fields = ParseFlatObject(*entry.before);
  const int64_t id = entry.object_id;
  data::Transaction transaction(conn, data::TransactionKind::kImmediate);
  conn.driver().LockUntilTransactionEnds(kCategoryWritersLock);
  if (std::optional<std::string> holder =
          Lookup(conn, "select class_name from jwclass where class_id=?", Value(id))) {
    return Refused("编号 " + Decimal(id) + " 已经属于栏目「" + *holder + "」，不能恢复。");
  }
  // A parent deleted since can't take it back: it goes to the top level.
  std::optional<int64_t> lost_parent;
  if (Value* parent = FieldOf(fields, "parent_id");
      parent != nullptr && parent->kind() == Value::Kind::kInteger && parent->integer() != 0 &&
      !Lookup(conn, "select class_id from jwclass where class_id=?", *parent)) {
    lost_parent = parent->integer();
    *parent = Value(0);
  }
  InsertKeptRow(conn, "jwclass", fields);

  // The articles the delete moved come back, unless they were filed
  // elsewhere since.
  int64_t moved_back = 0;
  if (entry.detail) {
    for (const auto& [name, value] : ParseFlatObject(*entry.detail)) {
      if (name != "moved_articles" || !value.IsText()) continue;
      for (int64_t article : ParseIntegerArray(value.text())) {
        moved_back += conn.Execute("update article set class_id=? where article_id=? and class_id=0",
                                   {Value(id), Value(article)});
      }
    }
  }
  ClassPathRebuild(conn);

  std::optional<history::RowSnapshot> after = CategoryFields(conn, id);
  const std::string name = after ? after->Field("class_name").ToText() : entry.object_name;
  std::string detail = "{\"from_entry\":" + Decimal(entry.entry_id) +
                       ",\"articles_moved_back\":" + Decimal(moved_back) + ",\"lost_parent\":" +
                       (lost_parent ? Decimal(*lost_parent) : "null") + "}";
  history::WriteEntry(conn, actor,
                      {.page = "history",
                       .action = "restore",
                       .object_kind = std::string(history::kCategory),
                       .object_id = id,
                       .object_name = name,
                       .after = after ? std::optional(after->Json()) : std::nullopt,
                       .detail = std::move(detail)});
  transaction.Commit();

  RestoreResult result{true, {"栏目「" + name + "」（编号 " + Decimal(id) + "）已恢复。"}};
  if (lost_parent) {
    result.messages.push_back("它原来的上级栏目（编号 " + Decimal(*lost_parent) +
                              "）已不存在，它已放在顶层。");
  }
  if (moved_back > 0) result.messages.push_back(Decimal(moved_back) + " 篇文章已移回这个栏目。");
  return result;
}

RestoreResult RestoreAccount(data::Connection& conn, const history::Entry& entry,
                             const history::Actor& actor) {
  Fields fields = ParseFlatObject(*entry.before);
  const int64_t id = entry.object_id;
  const Value* name_field = FieldOf(fields, "user_name");
  const std::string name = name_field != nullptr ? name_field->ToText() : entry.object_name;
  data::Transaction transaction(conn, data::TransactionKind::kImmediate);
  if (std::optional<std::string> holder =
          Lookup(conn, "select user_name from ywusers where user_id=?", Value(id))) {
    return Refused("编号 " + Decimal(id) + " 已经属于管理员「" + *holder + "」，不能恢复。");
  }
  if (Lookup(conn, "select user_id from ywusers where user_name=?", Value(name))) {
    return Refused("用户名「" + name + "」已经有人使用，不能恢复。");
  }
  const std::string key = NameKey(name);
  if (std::optional<std::string> similar = Lookup(
          conn,
          "select ywusers.user_name from qm_account_names join ywusers on "
          "ywusers.user_id = qm_account_names.user_id where qm_account_names.name_key=?",
          Value(key))) {
    return Refused("用户名「" + name + "」与管理员「" + *similar + "」的用户名太像，不能恢复。");
  }
  // No password was kept: the account can't sign in until one is set.
  fields.erase(std::remove_if(fields.begin(), fields.end(),
                              [](const auto& f) { return EqualsIgnoreCase(f.first, "user_password"); }),
               fields.end());
  InsertKeptRow(conn, "ywusers", fields);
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
                       .detail = "{\"from_entry\":" + Decimal(entry.entry_id) + "}"});
  transaction.Commit();
  return {true,
          {"管理员「" + name + "」（编号 " + Decimal(id) + "）已恢复。",
           "它没有密码：请在“修改”中为它设置新密码，之后才能登录。"}};
}

}  // namespace

// Page and kind must agree, and a restore's own entry, with its action "restore", doesn't qualify.
// RestoreCategory and RestoreAccount rely on the `before` and positive id checked here.
bool CanRestore(const history::Entry& entry) {
  if (entry.action != "delete" || !entry.before || entry.object_id <= 0) return false;
  return (entry.page == "class" && entry.object_kind == history::kCategory) ||
         (entry.page == "admin" && entry.object_kind == history::kAccount);
}

RestoreResult RestoreFromEntry(data::Connection& conn, const history::Entry& entry,
                               const history::Actor& actor) {
  // Checked again here because a POST arrives without going through RestoreQuestion.
  if (!CanRestore(entry)) return Refused(std::string(kNotRestorable));
  try {
    return entry.object_kind == history::kCategory ? RestoreCategory(conn, entry, actor)
                                                   : RestoreAccount(conn, entry, actor);
  } catch (const DatabaseError&) {
    // Caught ahead of the broader Error, so a database failure isn't reported as an unreadable
    // entry.
    throw;
  } catch (const Error&) {
    // Fields that no longer read as the history writes them.
    return Refused("这条记录的内容无法读取，不能恢复。");
  }
}

}  // namespace quillmark::host

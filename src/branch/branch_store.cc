#include "branch/branch_store.h"

#include <algorithm>
#include <utility>

#include "data/recordset.h"

namespace quillmark::branch {
namespace {

constexpr std::string_view kPage = "branches";
constexpr std::string_view kRowSql = "select * from branch where branch_id=?";
// One statement for the list and for one department, so both count alike.
constexpr std::string_view kListSql =
    "select branch_id, branch_name, branch_order,"
    " (select count(*) from jwclass where jwclass.branch_id=branch.branch_id),"
    " (select count(*) from ywusers where ywusers.user_branch=branch.branch_id)"
    " from branch";

// A number as the engines return it (a count may come as text).
std::optional<int64_t> IntOf(const Value& value) {
  // Null, as max() gives on an empty table, yields nullopt; a double loses its fraction, while a
  // text is rounded half to even.
  switch (value.kind()) {
    case Value::Kind::kInteger:
      return value.integer();
    case Value::Kind::kDouble:
      return static_cast<int64_t>(value.dbl());
    case Value::Kind::kText:
      return ParseRoundedDecimal(value.text());
    default:
      return std::nullopt;
  }
}

std::vector<Department> Read(data::Recordset rs) {
  std::vector<Department> out;
  for (; !rs.Eof(); rs.MoveNext()) {
    // The column numbers follow the select list of kListSql. A null order stays nullopt, distinct
    // from a stored 0, while a null id or count becomes 0.
    out.push_back({.id = IntOf(rs.Field(0)).value_or(0),
                   .name = rs.Field(1).ToText(),
                   .order = IntOf(rs.Field(2)),
                   .categories = IntOf(rs.Field(3)).value_or(0),
                   .accounts = IntOf(rs.Field(4)).value_or(0)});
  }
  return out;
}

// The column is a 32-bit integer: an id beyond it names no row, and the
// server would refuse to compare with it.
void RequireStorableId(int64_t id) {
  if (id < INT32_MIN || id > INT32_MAX) throw Refusal(std::string(kNotFound));
}

void CheckOrder(int64_t order) {
  if (order < kMinOrder || order > kMaxOrder) {
    throw Refusal("排序必须是 -32768 到 32767 之间的整数。");
  }
}

std::optional<history::RowSnapshot> Snapshot(data::Connection& conn, int64_t id) {
  const Value key[] = {Value(id)};
  return history::RowSnapshot::Read(conn, kRowSql, key);
}

// The row as it stands, which a change needs; refuses a missing one.
history::RowSnapshot ExistingRow(data::Connection& conn, int64_t id) {
  std::optional<history::RowSnapshot> row = Snapshot(conn, id);
  if (!row) throw Refusal(std::string(kNotFound));
  return std::move(*row);
}

void Record(data::Connection& conn, const history::Actor& actor, std::string_view action,
            int64_t id, std::string name, const std::optional<history::RowSnapshot>& before) {
  // Reads the row as the caller's statement left it, so Record belongs between that statement and
  // the Commit. An add has no earlier row and a removal no later one, and that side of the entry
  // is left unset.
  std::optional<history::RowSnapshot> after = Snapshot(conn, id);
  history::Change change{.page = std::string(kPage),
                         .action = std::string(action),
                         .object_kind = std::string(history::kDepartment),
                         .object_id = id,
                         .object_name = std::move(name)};
  if (before) change.before = before->Json();
  if (after) change.after = after->Json();
  history::WriteEntry(conn, actor, change);
}

constexpr std::string_view kMarkName = "branch_id";

// The highest id given so far, as the mark says; 0 without one.
int64_t Mark(data::Connection& conn) {
  data::Recordset rs = conn.Query("select value from qm_counters where name=?", {Value(kMarkName)});
  return rs.Eof() ? 0 : IntOf(rs.Field(0)).value_or(0);
}

// Raises the mark to `id` when it is lower; a mark lost from the table
// starts again at `id`.
void RaiseMark(data::Connection& conn, int64_t id) {
  if (conn.Execute("update qm_counters set value=? where name=? and value<?",
                   {Value(id), Value(kMarkName), Value(id)}) > 0) {
    return;
  }
  if (conn.Query("select 1 from qm_counters where name=?", {Value(kMarkName)}).Eof()) {
    conn.Execute("insert into qm_counters (name, value) values (?, ?)",
                 {Value(kMarkName), Value(id)});
  }
}

// One past the highest id given or stored within the range; nullopt once
// the range's last id has been given. Ids beyond the range were never given
// by Add, so they don't use it up.
std::optional<int64_t> NextId(data::Connection& conn) {
  std::optional<int64_t> stored;
  {
    data::Recordset rs =
        conn.Query("select max(branch_id) from branch where branch_id<=?", {Value(kMaxBranchId)});
    stored = IntOf(rs.Field(0));
  }
  const int64_t next = std::max(Mark(conn), stored.value_or(0)) + 1;
  if (next > kMaxBranchId) return std::nullopt;
  return std::max<int64_t>(next, 1);
}

}  // namespace

std::optional<NameBreach> DepartmentNameBreach(std::string_view name) {
  return NameTextBreach(name, kMaxNameLength);
}

std::string CheckedName(std::string_view name) {
  const size_t begin = name.find_first_not_of(' ');
  if (begin != std::string_view::npos) {
    name = name.substr(begin, name.find_last_not_of(' ') - begin + 1);
  }
  const std::optional<NameBreach> breach = DepartmentNameBreach(name);
  if (!breach) return std::string(name);
  switch (*breach) {
    case NameBreach::kBlank:
      throw Refusal("部门名称不能为空。");
    case NameBreach::kNotText:
      throw Refusal("部门名称含有无法识别的字符（不是有效的 UTF-8 文字）。");
    case NameBreach::kControl:
    case NameBreach::kInvisible:
      throw Refusal("部门名称不能含有换行、制表符等控制字符。");
    case NameBreach::kTooLong:
      break;
  }
  throw Refusal("部门名称最多 " + std::to_string(kMaxNameLength) + " 个字。");
}

std::vector<Department> List(data::Connection& conn) {
  return Read(conn.Query(std::string(kListSql) + " order by branch_order desc, branch_id"));
}

bool Exists(data::Connection& conn, int64_t id) {
  if (id == 0) return true;
  if (id < INT32_MIN || id > INT32_MAX) return false;
  return !conn.Query("select 1 from branch where branch_id=?", {Value(id)}).Eof();
}

std::optional<Department> Find(data::Connection& conn, int64_t id) {
  if (id < INT32_MIN || id > INT32_MAX) return std::nullopt;
  std::vector<Department> found =
      Read(conn.Query(std::string(kListSql) + " where branch_id=?", {Value(id)}));
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

int64_t Add(data::Connection& conn, const history::Actor& actor, std::string_view name,
            int64_t order) {
  std::string stored = CheckedName(name);
  CheckOrder(order);
  data::Transaction transaction(conn, data::TransactionKind::kImmediate);
  conn.driver().LockUntilTransactionEnds(kBranchWritersLock);
  const std::optional<int64_t> id = NextId(conn);
  if (!id) throw Refusal("部门编号已用完（1 到 32767），不能再添加。");
  conn.Execute("insert into branch (branch_id, branch_name, branch_order) values (?, ?, ?)",
               {Value(*id), Value(stored), Value(order)});
  RaiseMark(conn, *id);
  Record(conn, actor, "add", *id, std::move(stored), std::nullopt);
  // The identity column's own numbering would otherwise hand out an id
  // already taken to the next insert that names none.
  if (conn.driver().Engine() == "postgresql") {
    conn.Query(
        "select setval(pg_get_serial_sequence('branch', 'branch_id'),"
        " (select max(branch_id) from branch))");
  }
  transaction.Commit();
  return *id;
}

void Rename(data::Connection& conn, const history::Actor& actor, int64_t id,
            std::string_view name) {
  std::string stored = CheckedName(name);
  RequireStorableId(id);
  data::Transaction transaction(conn, data::TransactionKind::kImmediate);
  // An update of a missing id would change no row and raise no error, so its absence is refused
  // here.
  history::RowSnapshot before = ExistingRow(conn, id);
  conn.Execute("update branch set branch_name=? where branch_id=?", {Value(stored), Value(id)});
  Record(conn, actor, "rename", id, std::move(stored), before);
  transaction.Commit();
}

void Reorder(data::Connection& conn, const history::Actor& actor, int64_t id, int64_t order) {
  CheckOrder(order);
  RequireStorableId(id);
  data::Transaction transaction(conn, data::TransactionKind::kImmediate);
  history::RowSnapshot before = ExistingRow(conn, id);
  conn.Execute("update branch set branch_order=? where branch_id=?", {Value(order), Value(id)});
  Record(conn, actor, "order", id, before.Field("branch_name").ToText(), before);
  transaction.Commit();
}

std::optional<std::string> RemovalRefusal(const Department& department) {
  if (department.categories == 0 && department.accounts == 0) return std::nullopt;
  return "部门「" + department.name + "」还有 " + std::to_string(department.categories) +
         " 个栏目、" + std::to_string(department.accounts) + " 个管理员在用，不能删除。";
}

std::string Remove(data::Connection& conn, const history::Actor& actor, int64_t id) {
  RequireStorableId(id);
  data::Transaction transaction(conn, data::TransactionKind::kImmediate);
  // Counted under the lock, a category or an account stored into the
  // department meanwhile is in the count, or waits and finds it gone.
  conn.driver().LockUntilTransactionEnds(kBranchWritersLock);
  history::RowSnapshot before = ExistingRow(conn, id);
  if (const std::optional<Department> department = Find(conn, id)) {
    if (std::optional<std::string> refusal = RemovalRefusal(*department)) throw Refusal(*refusal);
  }
  conn.Execute("delete from branch where branch_id=?", {Value(id)});
  // A department put in place with its id (an import) is given for good
  // once it goes.
  if (id >= 1 && id <= kMaxBranchId) RaiseMark(conn, id);
  std::string name = before.Field("branch_name").ToText();
  Record(conn, actor, "remove", id, name, before);
  transaction.Commit();
  return name;
}

}  // namespace quillmark::branch

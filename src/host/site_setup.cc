#include "host/site_setup.h"

#include <sodium.h>

#include <map>
#include <vector>

#include "admin/admin_save.h"
#include "category/category_write.h"
#include "data/recordset.h"
#include "history/history.h"
#include "host/account_names.h"
#include "host/sql_values.h"
#include "host/utf8.h"
#include "passwords/passwords.h"
#include "quillmark/errors.h"

namespace quillmark::host {

namespace {

// No 0/O/o, 1/I/l: the password is read off a terminal and typed in.
constexpr std::string_view kPasswordAlphabet =
    "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789";

// Reads the first column of the first row; no row and a null both count as 0. It runs on the
// caller's connection, so the checks below belong to the transaction already open there.
int64_t Count(data::Connection& conn, const std::string& sql, std::initializer_list<Value> params) {
  data::Recordset rs = conn.Query(sql, params);
  return rs.Eof() ? 0 : ToInt64(rs.Field(0));
}

// An entry names its parent by position because ids exist only after the insert. A parent must
// stand before its children: AddDemoData reads ids[parent] while that list is still growing.
struct DemoCategory {
  std::string_view name;
  int order;
  int branch;
  int parent;  // index into the list, -1 for a top-level category
};

// 图片新闻 has parent 1, 单位新闻, whose parent is 0, 新闻中心: the tree's three levels. Branches 1 and 2 are
// ids that AddDemoData hands out; 0 matches none of them.
constexpr DemoCategory kDemoCategories[] = {
    {"新闻中心", 30, 0, -1}, {"单位新闻", 20, 0, 0}, {"图片新闻", 10, 0, 1},
    {"行业动态", 10, 0, 0},  {"通知公告", 20, 1, -1}, {"工作通知", 10, 1, 4},
    {"规章制度", 10, 2, -1},
};

}  // namespace

void EnsureHostTables(data::Connection& conn) {
  // The driver supplies the statements, so each database gets its own dialect. They run at every
  // call and have to tolerate tables that exist.
  for (std::string_view statement : conn.driver().CreateStatements().host) {
    conn.Execute(statement);
  }
  // A session table made before sessions knew their password gains the
  // column; its sessions take the password as it is at their next request.
  try {
    // The condition matches no row, so the query only tests whether the column can be named.
    conn.Query("select password_tag from qm_sessions where 1 = 0").Close();
  } catch (const DatabaseError&) {
    // The column has no default, so rows already there hold null in it.
    conn.Execute("alter table qm_sessions add column password_tag text");
  }
  history::EnsureHistoryTable(conn);
  // Names from before the look-alike keys, or changed outside the pages.
  FillAccountNames(conn);
}

std::string GeneratePassword(size_t length) {
  // libsodium must be initialised before its generator is used.
  passwords::EnsureSodium();
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    // randombytes_uniform picks evenly among the 56 characters, which a plain remainder of a
    // random number would not. Sixteen of them give about 93 bits.
    out += kPasswordAlphabet[randombytes_uniform(static_cast<uint32_t>(kPasswordAlphabet.size()))];
  }
  return out;
}

std::string CreateFirstAdmin(data::Connection& conn, std::string_view name,
                             const history::Actor* recorded_as) {
  if (name.empty()) throw Error("the administrator's name is empty");
  if (!IsValidUtf8(name)) throw Error("the administrator's name is not UTF-8 text");
  for (unsigned char c : name) {
    // The bytes are unsigned, so those of a Chinese name, 0x80 and above, don't compare as
    // negative and fall below 0x20. Testing bytes is enough: UTF-8 never uses ASCII values inside
    // a longer character.
    if (c < 0x20 || c == 0x7f || c == ' ' || c == ',' || c == '(') {
      throw Error("the administrator's name may not hold spaces, \",\", \"(\" or control "
                  "characters, since the pages would remove them");
    }
  }
  data::Transaction transaction(conn);
  if (Count(conn, "select count(*) from ywusers where user_name = ?", {Value(name)}) > 0) {
    throw Error("an administrator named \"" + std::string(name) +
                "\" exists already; choose another name");
  }
  std::string password = GeneratePassword(16);
  conn.Execute(
      "insert into ywusers (user_name, user_password, user_power, user_branch, user_order, "
      "true_name) values (?, ?, 9, 0, 0, ?)",
      {Value(name), Value(passwords::Hash(password)), Value(name)});
  if (recorded_as != nullptr) {
    // The insert doesn't hand back the new id, so it is looked up by the name, which the count
    // above found unused.
    data::Recordset rs = conn.Query("select user_id from ywusers where user_name = ?", {Value(name)});
    const int64_t id = ToInt64(rs.Field(0));
    rs.Close();
    // AccountFields reads the row back after the insert, so the entry shows the account as stored.
    history::WriteEntry(conn, *recorded_as,
                        {.page = "init",
                         .action = "create",
                         .object_kind = std::string(history::kAccount),
                         .object_id = id,
                         .object_name = std::string(name),
                         .after = AccountFields(conn, id)->Json()});
  }
  transaction.Commit();
  // Returned after the commit, so a password is not handed out for an account that failed to be
  // stored.
  return password;
}

void AddDemoData(data::Connection& conn) {
  CategoryWrite write(conn);
  if (Count(conn, "select count(*) from branch", {}) > 0 ||
      Count(conn, "select count(*) from jwclass", {}) > 0) {
    throw Error("demonstration data goes only into a site without branches and categories");
  }
  const std::pair<std::string_view, int> branches[] = {
      {"办公室", 30}, {"宣传部", 20}, {"信息中心", 10}};
  int branch_id = 0;
  for (const auto& [branch_name, order] : branches) {
    ++branch_id;
    conn.Execute("insert into branch (branch_id, branch_name, branch_order) values (?, ?, ?)",
                 {Value(branch_id), Value(branch_name), Value(order)});
  }

  // Parents come first, so ids ascend down every branch of the tree.
  std::vector<int64_t> ids;
  data::Recordset rs;
  rs.Open("select * from jwclass where class_id = 0", conn, data::CursorType::kKeyset,
          data::LockType::kOptimistic);
  for (const DemoCategory& category : kDemoCategories) {
    rs.AddNew();
    rs.SetField("class_name", Value(category.name));
    rs.SetField("class_order", Value(category.order));
    rs.SetField("isshow", Value(true));
    rs.SetField("canadd", Value(true));
    rs.SetField("branch_id", Value(category.branch));
    rs.SetField("parent_id", Value(category.parent < 0 ? int64_t{0} : ids[category.parent]));
    rs.Update();
    ids.push_back(ToInt64(rs.Field("class_id")));
    write.Saved(ids.back());
  }
  rs.Close();
  // The commit's rebuild fills class_path and class_child.
  write.Commit();
}

}  // namespace quillmark::host

// A site database, fixed request and session values and the component state
// that the administrator routines are handed.
#ifndef QUILLMARK_TESTS_ADMIN_ADMIN_FIXTURE_H_
#define QUILLMARK_TESTS_ADMIN_ADMIN_FIXTURE_H_

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "page/page_state.h"
#include "quillmark/object_context.h"
#include "quillmark/value.h"
#include "testing/test_support.h"

namespace quillmark::testing {

// One account row; unset columns are stored as null.
struct Account {
  // The id is the one column a test must choose. explicit keeps a bare int from turning into an
  // account unnoticed.
  explicit Account(int account_id) : id(account_id) {}
  // Each setter returns the object itself, so a row can be written as one expression, such as
  // Account(5).Name("x").Order(2).
  Account& Name(std::string v) { name = std::move(v); return *this; }
  Account& Order(int v) { order = v; return *this; }
  Account& Branch(int v) { branch = v; return *this; }
  Account& Power(int v) { power = v; return *this; }
  Account& TrueName(std::string v) { true_name = std::move(v); return *this; }
  Account& Password(std::string v) { password = std::move(v); return *this; }
  Account& Ophone(std::string v) { ophone = std::move(v); return *this; }
  Account& Email(std::string v) { email = std::move(v); return *this; }

  int id;
  // Unset differs from zero or empty text: Branch(0) stores 0, while leaving Branch out stores
  // null.
  std::optional<std::string> name;
  std::optional<int> order;
  std::optional<int> branch;
  std::optional<int> power;
  std::optional<std::string> true_name;
  std::optional<std::string> password;
  std::optional<std::string> ophone;
  std::optional<std::string> email;
};

// Base of the fixtures for the administrator tests. gtest builds a new object for each test, so
// request, session and page state don't carry over.
class AdminTest : public ::testing::Test {
 protected:
  AdminTest() : scope_{db_.conn(), inputs_, state_, ""} {}

  void AddAccount(const Account& a) {
    auto text = [](const std::optional<std::string>& v) {
      return v ? Value(*v) : Value::Null();
    };
    auto number = [](const std::optional<int>& v) {
      return v ? Value(*v) : Value::Null();
    };
    // The values must keep the order of the column list. Binding them lets a name with quotes be
    // stored unchanged. The password goes in as given, not hashed, so a test can look for its
    // plain text.
    db_.Exec(
        "insert into ywusers (user_id, user_name, user_order, user_branch, "
        "user_power, true_name, user_password, ophone, email) "
        "values (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {Value(a.id), text(a.name), number(a.order), number(a.branch),
         number(a.power), text(a.true_name), text(a.password), text(a.ophone),
         text(a.email)});
  }

  void AddBranch(int id, const std::string& name, int order) {
    db_.Exec(
        "insert into branch (branch_id, branch_name, branch_order) values (?, ?, ?)",
        {Value(id), Value(name), Value(order)});
  }

  // One column of one account, as text ("" for null or no row).
  std::string Column(int id, const std::string& column) {
    // The column is joined in as SQL, so pass a plain column name or expression, not data.
    return db_.Scalar("select " + column + " from ywusers where user_id=" +
                      std::to_string(id));
  }

  // The condition is raw SQL, and the default counts every account. The number comes back as text:
  // compare it with "3", not 3.
  std::string Count(const std::string& where = "1=1") {
    return db_.Scalar("select count(*) from ywusers where " + where);
  }

  // scope_ is built from the three members before it, and members are initialised in the order
  // they are declared, so it must stay last. Tests change inputs_ and state_ later, and the
  // routines see the changes through scope_.
  TestDatabase db_;
  MapInputs inputs_;
  PageState state_;
  PageScope scope_;
};

// Alerts that more than one page of the administrator pages gives.
inline constexpr std::string_view kSavedAlert = "<script>alert('保存完毕！');</script>";
// The refusal comes first and the save notice after it, because a refused power change doesn't
// stop the rest of the save.
inline constexpr std::string_view kOwnPowerAlert =
    "<script>alert('用户不能自己修改自己的权限！保存完毕！');</script>";
inline constexpr std::string_view kSelfDeleteAlert =
    "<script>alert('用户不能删除自己！');</script>";

}  // namespace quillmark::testing

#endif  // QUILLMARK_TESTS_ADMIN_ADMIN_FIXTURE_H_

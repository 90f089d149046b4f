#include "accounts/site_setup.h"

#include <sodium.h>

#include <optional>
#include <string>

#include "accounts/account_fields.h"
#include "accounts/account_names.h"
#include "data/recordset.h"
#include "data/schema.h"
#include "data/sql_values.h"
#include "history/history.h"
#include "passwords/passwords.h"
#include "quillmark/errors.h"
#include "runtime/utf8.h"

namespace quillmark::accounts {

namespace {

// No 0/O/o, 1/I/l: the password is read off a terminal and typed in.
constexpr std::string_view kPasswordAlphabet =
    "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789";

}  // namespace

bool UpdateSiteDatabase(data::Connection& conn) {
  if (!data::UpdateSchema(conn)) return false;
  // Names from before the look-alike keys, or changed outside the pages.
  FillAccountNames(conn);
  return true;
}

std::string GeneratePassword(size_t length) {
  passwords::EnsureSodium();
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    out += kPasswordAlphabet[randombytes_uniform(static_cast<uint32_t>(kPasswordAlphabet.size()))];
  }
  return out;
}

std::string CreateFirstAdmin(data::Connection& conn, std::string_view name,
                             const history::Actor* recorded_as) {
  if (name.empty()) throw Error("the administrator's name is empty");
  if (!IsValidUtf8(name)) throw Error("the administrator's name is not UTF-8 text");
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f || c == ' ' || c == ',' || c == '(') {
      throw Error(
          "the administrator's name may not hold spaces, \",\", \"(\" or control "
          "characters, since the pages would remove them");
    }
  }
  if (const std::optional<NameBreach> breach = AccountNameBreach(name)) {
    throw Error(*breach == NameBreach::kTooLong
                    ? "the administrator's name may hold at most " +
                          std::to_string(kMaxNameLength) + " characters"
                    : std::string("the administrator's name may not hold control characters or "
                                  "invisible formatting characters"));
  }
  data::Transaction transaction(conn);
  if (data::QueryInteger(conn, "select count(*) from ywusers where user_name = ?", {Value(name)})
          .value_or(0) > 0) {
    throw Error("an administrator named \"" + std::string(name) +
                "\" exists already; choose another name");
  }
  std::string password = GeneratePassword(16);
  conn.Execute(
      "insert into ywusers (user_name, user_password, user_power, user_branch, user_order, "
      "true_name) values (?, ?, 9, 0, 0, ?)",
      {Value(name), Value(passwords::Hash(password)), Value(name)});
  if (recorded_as != nullptr) {
    data::Recordset rs =
        conn.Query("select user_id from ywusers where user_name = ?", {Value(name)});
    const int64_t id = data::ToInt64(rs.Field(0));
    rs.Close();
    history::WriteEntry(conn, *recorded_as,
                        {.page = "init",
                         .action = "create",
                         .object_kind = std::string(history::kAccount),
                         .object_id = id,
                         .object_name = std::string(name),
                         .after = AccountFields(conn, id)->Json()});
  }
  transaction.Commit();
  return password;
}

}  // namespace quillmark::accounts

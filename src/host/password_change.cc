#include "host/password_change.h"

#include <string>

#include "data/recordset.h"
#include "host/number_fields.h"
#include "passwords/passwords.h"

namespace quillmark::host {
namespace {

size_t CountCharacters(std::string_view utf8) {
  size_t count = 0;
  for (unsigned char c : utf8) count += (c & 0xC0) != 0x80;
  return count;
}

}  // namespace

bool ChangesPassword(std::string_view path, const RequestInput& input) {
  if (path != "/admin" && path != "/profile") return false;
  const std::string* act = PageValue(input, "act");
  if (act == nullptr || *act != "save") return false;
  const std::string* password = PageValue(input, "T3");
  return password != nullptr && !password->empty();
}

void CheckPasswordChange(data::Connection& conn, std::string_view path,
                         const RequestInput& input, int64_t user_id) {
  if (!ChangesPassword(path, input)) return;
  if (CountCharacters(*PageValue(input, "T3")) < kMinPasswordLength) {
    throw FieldError("T3", "新密码至少要 " + std::to_string(kMinPasswordLength) + " 个字符");
  }
  if (path != "/profile") return;
  const std::string* current = PageValue(input, "current_password");
  data::Recordset rs =
      conn.Query("select user_password from ywusers where user_id = ?", {Value(user_id)});
  const std::string stored = rs.Eof() ? std::string() : rs.Field(0).ToText();
  rs.Close();
  if (current == nullptr || current->empty() || stored.empty() ||
      !passwords::Verify(stored, *current)) {
    throw FieldError("current_password", "当前密码不正确");
  }
}

}  // namespace quillmark::host

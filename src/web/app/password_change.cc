#include "web/app/password_change.h"

#include <string>

#include "accounts/password_rules.h"
#include "accounts/rule_error.h"
#include "web/app/number_fields.h"

namespace quillmark::web {

bool ChangesPassword(std::string_view path, const RequestInput& input) {
  if (path != "/admin" && path != "/profile") return false;
  const std::string* act = PageValue(input, "act");
  if (act == nullptr || *act != "save") return false;
  const std::string* password = PageValue(input, "T3");
  return password != nullptr && !password->empty();
}

void CheckPasswordChange(data::Connection& conn, std::string_view path,
                         const RequestInput& input, int64_t user_id, std::string_view client,
                         const accounts::SigninPolicy& policy, int64_t now) {
  if (!ChangesPassword(path, input)) return;
  try {
    accounts::CheckNewPassword(*PageValue(input, "T3"));
  } catch (const accounts::RuleError& e) {
    throw FieldError("T3", e.message());
  }
  if (path != "/profile") return;
  const std::string* current = PageValue(input, "current_password");
  try {
    accounts::CheckCurrentPassword(conn, user_id, current == nullptr ? "" : *current, client,
                                   policy, now);
  } catch (const accounts::RuleError& e) {
    throw FieldError("current_password", e.message());
  }
}

}  // namespace quillmark::web

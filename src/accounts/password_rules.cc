#include "accounts/password_rules.h"

#include <string>

#include "accounts/rule_error.h"

namespace quillmark::accounts {
namespace {

size_t CountCharacters(std::string_view utf8) {
  size_t count = 0;
  for (unsigned char c : utf8) count += (c & 0xC0) != 0x80;
  return count;
}

}  // namespace

void CheckNewPassword(std::string_view password) {
  if (CountCharacters(password) < kMinPasswordLength) {
    throw RuleError("新密码至少要 " + std::to_string(kMinPasswordLength) + " 个字符");
  }
}

void CheckCurrentPassword(data::Connection& conn, int64_t user_id, std::string_view password,
                          std::string_view client, const SigninPolicy& policy, int64_t now) {
  const SigninResult checked = CheckPassword(conn, user_id, password, client, policy, now);
  if (checked.outcome == SigninOutcome::kThrottled) {
    throw RuleError("尝试次数过多，请 " + std::to_string(checked.wait_seconds) + " 秒后再试。");
  }
  if (checked.outcome != SigninOutcome::kSignedIn) throw RuleError("当前密码不正确");
}

}  // namespace quillmark::accounts

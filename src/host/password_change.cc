/*
 * Refuses a save that sets a new password before the page stores it, by throwing a FieldError tied
 * to the offending form field. ChangesPassword is the gate: once it returns true, T3 is known to
 * be present and not empty, so CheckPasswordChange dereferences it without a null test.
 */
#include "host/password_change.h"

#include <string>

#include "host/number_fields.h"

namespace quillmark::host {
namespace {

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx): "密码12" is 8 bytes but counts
// as 4, so it is too short.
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
                         const RequestInput& input, int64_t user_id, std::string_view client,
                         const SigninPolicy& policy, int64_t now) {
  if (!ChangesPassword(path, input)) return;
  if (CountCharacters(*PageValue(input, "T3")) < kMinPasswordLength) {
    throw FieldError("T3", "新密码至少要 " + std::to_string(kMinPasswordLength) + " 个字符");
  }
  if (path != "/profile") return;
  const std::string* current = PageValue(input, "current_password");
  // A missing field is checked as the empty text and so ends in the same outcomes as a typed one.
  const SigninResult checked =
      CheckPassword(conn, user_id, current == nullptr ? "" : *current, client, policy, now);
  // Tested before the general refusal below, which would also match it and hide the waiting time.
  if (checked.outcome == SigninOutcome::kThrottled) {
    throw FieldError("current_password", "尝试次数过多，请 " +
                                             std::to_string(checked.wait_seconds) + " 秒后再试。");
  }
  if (checked.outcome != SigninOutcome::kSignedIn) {
    throw FieldError("current_password", "当前密码不正确");
  }
}

}  // namespace quillmark::host

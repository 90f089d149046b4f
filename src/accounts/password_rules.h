// What a new administrator password must be: at least 8 characters, and
// where a signed-in administrator changes their own, the current password
// too, so that a session left open is not enough to take the account over.
#ifndef QUILLMARK_ACCOUNTS_PASSWORD_RULES_H_
#define QUILLMARK_ACCOUNTS_PASSWORD_RULES_H_

#include <cstdint>
#include <string_view>

#include "accounts/signin.h"
#include "data/connection.h"

namespace quillmark::accounts {

inline constexpr int kMinPasswordLength = 8;  // characters, not bytes

// Throws RuleError for a `password` (UTF-8) shorter than kMinPasswordLength
// characters. No side effects.
void CheckNewPassword(std::string_view password);

// Throws RuleError unless `password` is the current one of account
// `user_id` (the signed-in administrator), checked under the sign-in
// budgets of that account's name from `client` (CheckPassword): one for an
// attempt that must wait, naming the seconds, another for a password that
// is missing or wrong. Throws DatabaseError.
void CheckCurrentPassword(data::Connection& conn, int64_t user_id, std::string_view password,
                          std::string_view client, const SigninPolicy& policy, int64_t now);

}  // namespace quillmark::accounts

#endif  // QUILLMARK_ACCOUNTS_PASSWORD_RULES_H_

// The password rules (accounts/password_rules.h) applied to a page's
// request before the page stores a new password.
#ifndef QUILLMARK_WEB_APP_PASSWORD_CHANGE_H_
#define QUILLMARK_WEB_APP_PASSWORD_CHANGE_H_

#include <cstdint>
#include <string_view>

#include "accounts/signin.h"
#include "data/connection.h"
#include "web/app/request_input.h"

namespace quillmark::web {

// True when the request to `path` saves a new password (T3 not empty).
bool ChangesPassword(std::string_view path, const RequestInput& input);

// Throws FieldError, before the page runs, for a new password (T3) shorter
// than accounts::kMinPasswordLength on /admin and /profile saves, and on
// /profile for a current_password that is missing or not the account's
// (`user_id`, the signed-in administrator), checked under the sign-in
// budgets of that name from `client`. The batch form's password is not
// checked: it is the installation's default. Throws DatabaseError.
void CheckPasswordChange(data::Connection& conn, std::string_view path,
                         const RequestInput& input, int64_t user_id, std::string_view client,
                         const accounts::SigninPolicy& policy, int64_t now);

}  // namespace quillmark::web

#endif  // QUILLMARK_WEB_APP_PASSWORD_CHANGE_H_

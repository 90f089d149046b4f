// The account name rules (accounts/account_names.h) applied to a page's
// request before the page runs: the host reads the names the page would
// store from its form and refuses them with the field they came in.
#ifndef QUILLMARK_WEB_APP_ACCOUNT_NAMES_H_
#define QUILLMARK_WEB_APP_ACCOUNT_NAMES_H_

#include <cstdint>
#include <string_view>

#include "data/connection.h"
#include "web/app/request_input.h"

namespace quillmark::web {

// Throws FieldError (field "S1" or "T2", a message for the page) when the
// request would give an account a new name that breaks the rule or whose
// key equals another account's stored key: the batch creation at "/admin"
// (act "savenew", every name of S1, and two names of the batch with equal
// keys), the save at "/admin" (act "save", account `id`) and at "/profile"
// (act "save", account `signed_in_user_id`), name T2. The names are those
// the page would store; a name the page keeps or refuses itself (the
// account's own, another's exactly) passes, but a batch with a name
// holding a control character or longer than the rule allows is refused
// whole, its message naming the line. Call after NormaliseNameList and
// CheckNumberFields;
// an `id` that doesn't convert passes here. Reads only.
void CheckAccountNames(data::Connection& conn, std::string_view path, const RequestInput& input,
                       int64_t signed_in_user_id);

}  // namespace quillmark::web

#endif  // QUILLMARK_WEB_APP_ACCOUNT_NAMES_H_

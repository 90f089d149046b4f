// Setting up a site database for administrators to sign in: the tables
// sessions, sign-in and the name keys use, and the first system
// administrator.
#ifndef QUILLMARK_ACCOUNTS_SITE_SETUP_H_
#define QUILLMARK_ACCOUNTS_SITE_SETUP_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "data/connection.h"
#include "history/history.h"

namespace quillmark::accounts {

// Creates the host's tables (qm_sessions, qm_session_notices, qm_signin_failures,
// qm_account_names) and the history (qm_history) where they
// are missing; leaves existing ones as they are. Throws DatabaseError.
void EnsureHostTables(data::Connection& conn);

// Adds a system administrator (power 9, branch 0, order 0, true_name = name)
// with a generated password of 16 characters from an alphabet without
// look-alikes, stores only its hash and returns the password, to be shown
// once. Throws Error for a name in use, or one the pages could not keep
// (empty, or holding a space, ",", "(" or a control character). With
// `recorded_as`, the account's creation is recorded in the history (whose
// table must exist) in the same transaction.
std::string CreateFirstAdmin(data::Connection& conn, std::string_view name,
                             const history::Actor* recorded_as = nullptr);

// A random password of `length` characters (libsodium's generator).
std::string GeneratePassword(size_t length);

}  // namespace quillmark::accounts

#endif  // QUILLMARK_ACCOUNTS_SITE_SETUP_H_

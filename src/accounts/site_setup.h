// Setting up a site database for administrators to sign in: the schema
// brought up to date with the name keys filled, and the first system
// administrator.
#ifndef QUILLMARK_ACCOUNTS_SITE_SETUP_H_
#define QUILLMARK_ACCOUNTS_SITE_SETUP_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "data/connection.h"
#include "history/history.h"

namespace quillmark::accounts {

// Brings the site database to the latest schema version (data::UpdateSchema:
// the host's tables and the history where they are missing), then stores
// the look-alike key of every account whose key is missing or out of date.
// False, with the database left as it was, when it has no site tables.
// Throws DatabaseError.
bool UpdateSiteDatabase(data::Connection& conn);

// Adds a system administrator (power 9, branch 0, order 0, true_name = name)
// with a generated password of 16 characters from an alphabet without
// look-alikes, stores only its hash and returns the password, to be shown
// once. Throws Error for a name in use, or one the pages could not keep
// (empty, or holding a space, ",", "(") or that breaks the rule of new
// account names (accounts/account_names.h: AccountNameBreach). With
// `recorded_as`, the account's creation is recorded in the history (whose
// table must exist) in the same transaction.
std::string CreateFirstAdmin(data::Connection& conn, std::string_view name,
                             const history::Actor* recorded_as = nullptr);

// A random password of `length` characters (libsodium's generator).
std::string GeneratePassword(size_t length);

}  // namespace quillmark::accounts

#endif  // QUILLMARK_ACCOUNTS_SITE_SETUP_H_

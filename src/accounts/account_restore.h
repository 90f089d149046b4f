// Undoing the delete of an administrator account from its history entry.
// The account comes back with its id and its other fields, but without a
// password, which the history never keeps; until one is set it can't sign
// in.
#ifndef QUILLMARK_ACCOUNTS_ACCOUNT_RESTORE_H_
#define QUILLMARK_ACCOUNTS_ACCOUNT_RESTORE_H_

#include <string>
#include <vector>

#include "data/connection.h"
#include "history/history.h"
#include "history/history_query.h"
#include "history/restore_result.h"

namespace quillmark::accounts {

// Needs an entry of an account delete that kept the deleted row (`before`).
// Inserts the kept row again, with its look-alike key, and records the
// restore under `actor`, in one transaction. Refused, changing nothing and
// with one message saying why, when the id is taken again, or the name or
// one that passes for it. Throws Error for kept fields that no longer read
// as the history writes them; DatabaseError.
history::RestoreResult RestoreAccount(data::Connection& conn, const history::Entry& entry,
                                      const history::Actor& actor);

}  // namespace quillmark::accounts

#endif  // QUILLMARK_ACCOUNTS_ACCOUNT_RESTORE_H_

// Administrator names that would pass for another's: a name holding an
// invisible character, or one that differs from another account's only in
// letter case, full- or half-width forms and the like. The host refuses
// them before the page stores them, and keeps every account's comparison
// key in qm_account_names so the check costs one indexed look-up.
#ifndef QUILLMARK_HOST_ACCOUNT_NAMES_H_
#define QUILLMARK_HOST_ACCOUNT_NAMES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "data/connection.h"
#include "host/request_input.h"

namespace quillmark::host {

// `name` as compared for look-alikes: compatibility normalised (NFKC), case
// folded, default-ignorable characters dropped. Bytes that are not UTF-8
// come back as they are. No side effects.
std::string NameKey(std::string_view name);

// True when `name` holds a tab, a character of general category Cf, Zl or
// Zp, or bytes that are not UTF-8: nothing a new name may hold.
bool BreaksNameRule(std::string_view name);

// `name` for a message: every invisible or control character, and every
// byte that is not UTF-8, written out as its number ("[U+200B]", "[0xFF]"),
// so a person sees where it is and an override of the writing direction
// can't turn the message around.
std::string ShownName(std::string_view name);

// Throws FieldError (field "S1" or "T2", a message for the page) when the
// request would give an account a new name that breaks the rule or whose
// key equals another account's stored key: the batch creation at "/admin"
// (act "savenew", every name of S1, and two names of the batch with equal
// keys), the save at "/admin" (act "save", account `id`) and at "/profile"
// (act "save", account `signed_in_user_id`), name T2. The names are those
// the page would store; a name the page keeps or refuses itself (the
// account's own, another's exactly) passes. Call after CheckNumberFields;
// an `id` that doesn't convert passes here. Reads only.
void CheckAccountNames(data::Connection& conn, std::string_view path, const RequestInput& input,
                       int64_t signed_in_user_id);

// After a done account change: stores the keys of accounts that have none,
// drops those of accounts that are gone, and recomputes the key of
// `changed_id` (a rename). Runs in a transaction of its own, so call it
// outside one.
void KeepAccountNames(data::Connection& conn, std::optional<int64_t> changed_id);

// Stores the key of every account whose key is missing or out of date (names
// changed outside the pages, a database from before the keys) and drops
// those of accounts that are gone. One read of the accounts, one
// transaction.
void FillAccountNames(data::Connection& conn);

}  // namespace quillmark::host

#endif  // QUILLMARK_HOST_ACCOUNT_NAMES_H_

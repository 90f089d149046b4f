// Administrator names: how a typed name is cleaned before it is stored, and
// which new names are refused. A name holding an invisible character, or
// one that differs from another account's only in letter case, full- or
// half-width forms and the like, would pass for another's. Every account's
// comparison key is kept in qm_account_names, so the check costs one
// indexed look-up.
#ifndef QUILLMARK_ACCOUNTS_ACCOUNT_NAMES_H_
#define QUILLMARK_ACCOUNTS_ACCOUNT_NAMES_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/connection.h"
#include "runtime/name_text.h"

namespace quillmark::accounts {

// `name` without any ",", " " (U+0020), NUL or "(". Everything else stays,
// full-width forms, U+3000, tabs, CR, LF and ")" included. No side effects.
std::string CleanName(std::string_view name);

// `text` without its leading and trailing U+0020 spaces (no other blanks).
std::string_view TrimSpaces(std::string_view text);

// The pieces of a posted name list: "|" separates like CR LF, and only the
// two-character CR LF splits (a lone CR or LF stays inside its name). Pieces
// come uncleaned and may be empty; the batch creation stores each cleaned.
std::vector<std::string> SplitNameList(std::string list);

// `name` as compared for look-alikes: compatibility normalised (NFKC), case
// folded, default-ignorable characters dropped. Bytes that are not UTF-8
// come back as they are. No side effects.
std::string NameKey(std::string_view name);

// The most code points a new account name may hold.
inline constexpr size_t kMaxNameLength = 50;

// What `name` breaks of the rule of new account names (branch/name_rule.h,
// at most kMaxNameLength code points); nullopt when nothing. A blank name
// passes: the pages skip or refuse it themselves.
std::optional<NameBreach> AccountNameBreach(std::string_view name);

// True when AccountNameBreach names a breach: a control character, a tab,
// a character of general category Cf, Zl or Zp, bytes that are not UTF-8,
// or more than kMaxNameLength code points.
bool BreaksNameRule(std::string_view name);

// `name` for a message: every invisible or control character, and every
// byte that is not UTF-8, written out as its number ("[U+200B]", "[0xFF]"),
// so a person sees where it is and an override of the writing direction
// can't turn the message around.
std::string ShownName(std::string_view name);

// Throws RuleError for the first of `names`, a batch creation's names each
// cleaned as it will store them, that may not become a new account's name:
// one that breaks the rule, or whose key equals another account's stored
// key or the key of an earlier, different name of the batch. An empty name
// and one in use exactly pass: the batch creation skips or reports them
// itself. Reads only.
void CheckNewNames(data::Connection& conn, std::span<const std::string> names);

// Throws RuleError when renaming account `id` to `name` (trimmed and
// cleaned, as the save stores it) would give it a name that breaks the rule
// or whose key equals another account's stored key. An empty name, the
// account's own, another's exactly and an `id` no account has pass: the
// save answers those itself. Reads only.
void CheckRename(data::Connection& conn, int64_t id, std::string_view name);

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

}  // namespace quillmark::accounts

#endif  // QUILLMARK_ACCOUNTS_ACCOUNT_NAMES_H_

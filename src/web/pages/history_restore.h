// Undoing a delete from its history entry: a category comes back with its
// id, fields and parent and the articles the delete moved; an account comes
// back without its password. Each restore is one transaction with its own
// history entry; a restore that would clash changes nothing.
#ifndef QUILLMARK_WEB_PAGES_HISTORY_RESTORE_H_
#define QUILLMARK_WEB_PAGES_HISTORY_RESTORE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/connection.h"
#include "history/history.h"
#include "history/history_query.h"
#include "history/restore_result.h"

namespace quillmark::web {

// Whether an entry records a delete that a restore can undo: a category
// deleted on the category page, or an account deleted on the account page,
// with its fields kept.
bool CanRestore(const history::Entry& entry);

using history::RestoreResult;

// Why an entry that CanRestore refuses can't be restored.
inline constexpr std::string_view kNotRestorable = "这条记录不是可以恢复的删除。";

// Restores what `entry` deleted, recording the restore under `actor`.
// Refused, changing nothing and with one message saying why, when it can't
// be restored, the id is taken again, or (an account) its name or one that
// passes for it is taken. Throws DatabaseError.
RestoreResult RestoreFromEntry(data::Connection& conn, const history::Entry& entry,
                               const history::Actor& actor);

}  // namespace quillmark::web

#endif  // QUILLMARK_WEB_PAGES_HISTORY_RESTORE_H_

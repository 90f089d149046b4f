// Undoing a category's delete from its history entry: the category comes
// back with its id, its fields and its parent, or at the top level when the
// parent is gone since, and the articles the delete moved to category 0
// come back to it. One CategoryWrite with its own history entry; a restore
// that would clash changes nothing.
#ifndef QUILLMARK_CATEGORY_CATEGORY_RESTORE_H_
#define QUILLMARK_CATEGORY_CATEGORY_RESTORE_H_

#include <string>
#include <vector>

#include "data/connection.h"
#include "history/history.h"
#include "history/history_query.h"
#include "history/restore_result.h"

namespace quillmark {

// Restores the category `entry` deleted: entry.before holds its fields,
// entry.detail the articles the delete moved. Records the restore (page
// "history", action "restore") under `actor`. Refused, changing nothing and
// with one message saying why, when a category holds the id again. Needs
// `conn` open with no transaction begun. Throws MisuseError for an entry
// that kept no fields, Error for fields or a detail that no longer read as
// the history writes them, ConversionError from the rebuild, and
// DatabaseError; nothing is stored then.
history::RestoreResult RestoreCategory(data::Connection& conn, const history::Entry& entry,
                                       const history::Actor& actor);

}  // namespace quillmark

#endif  // QUILLMARK_CATEGORY_CATEGORY_RESTORE_H_

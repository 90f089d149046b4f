// The history for programs: an entry as one JSON object of every stored
// field, with its local time and its sentence beside them.
#ifndef QUILLMARK_HISTORY_HISTORY_JSON_H_
#define QUILLMARK_HISTORY_HISTORY_JSON_H_

#include <string>

#include "history/history_query.h"

namespace quillmark::history {

// Appends `entry` to `out` as an object of entry_id, changed_at,
// local_time (LocalMinute), user_id, user_name, client, page, action,
// object_kind, object_id, object_name, before, after, note, detail and
// sentence (Sentence), in that order. The stored field lists (before,
// after, detail) are the objects they are, null where absent, and a string
// in the unlikely case one doesn't read as an object, so the output always
// parses.
void AppendJsonEntry(std::string& out, const Entry& entry);

}  // namespace quillmark::history

#endif  // QUILLMARK_HISTORY_HISTORY_JSON_H_

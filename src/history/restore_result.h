// What a restore from a history entry did, whichever kind of object it
// brought back, and the lookups the restores refuse by.
#ifndef QUILLMARK_HISTORY_RESTORE_RESULT_H_
#define QUILLMARK_HISTORY_RESTORE_RESULT_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/connection.h"
#include "quillmark/value.h"

namespace quillmark::history {

struct RestoreResult {
  bool done = false;
  // What to tell the administrator: why it was refused, or what came back
  // and what is left to do.
  std::vector<std::string> messages;
};

inline RestoreResult Refused(std::string message) { return {false, {std::move(message)}}; }

// The first column of the first row `sql` finds for `key`, as text;
// nullopt without a row. Needs an open `conn`.
std::optional<std::string> LookupText(data::Connection& conn, std::string_view sql,
                                      const Value& key);

}  // namespace quillmark::history

#endif  // QUILLMARK_HISTORY_RESTORE_RESULT_H_

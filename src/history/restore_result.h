// What a restore from a history entry did, whichever kind of object it
// brought back.
#ifndef QUILLMARK_HISTORY_RESTORE_RESULT_H_
#define QUILLMARK_HISTORY_RESTORE_RESULT_H_

#include <string>
#include <utility>
#include <vector>

namespace quillmark::history {

struct RestoreResult {
  bool done = false;
  // What to tell the administrator: why it was refused, or what came back
  // and what is left to do.
  std::vector<std::string> messages;
};

inline RestoreResult Refused(std::string message) { return {false, {std::move(message)}}; }

}  // namespace quillmark::history

#endif  // QUILLMARK_HISTORY_RESTORE_RESULT_H_

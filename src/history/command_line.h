// Who the changes made from the shell are recorded under: a command's own
// changes under the operating-system account running it, and a page run by
// `quillmark call` under the account its session names; both from the
// address kCommandLine.
#ifndef QUILLMARK_HISTORY_COMMAND_LINE_H_
#define QUILLMARK_HISTORY_COMMAND_LINE_H_

#include <cstdint>

#include "data/connection.h"
#include "history/history.h"
#include "quillmark/object_context.h"

namespace quillmark::history {

// user_id 0, the effective user's account name (else $USER, else empty),
// address kCommandLine.
Actor CommandLineActor();

// Records a page's changes under `user_id` (its stored name at the time of
// the change) from kCommandLine, first bringing an older database up to date
// (data::UpdateSchemaInTransaction) inside the change's own transaction: a
// page that changes nothing leaves the database as it was.
class CommandLineHistory : public HistoryRecorder {
 public:
  explicit CommandLineHistory(int64_t user_id);
  void BeforeCommit(data::Connection& conn, const Change& change) override;

 private:
  bool schema_updated_ = false;
};

// The session's userid as the pages read it (a 16-bit number); 0 when it
// reads as no number.
int64_t SessionUser(const SessionObject& session);

}  // namespace quillmark::history

#endif  // QUILLMARK_HISTORY_COMMAND_LINE_H_

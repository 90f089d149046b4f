#include "history/command_line.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "data/schema.h"
#include "quillmark/errors.h"
#include "quillmark/value.h"

namespace quillmark::history {

Actor CommandLineActor() {
  Actor actor{.address = std::string(kCommandLine)};
  if (const passwd* account = getpwuid(geteuid()); account != nullptr && account->pw_name) {
    actor.name = account->pw_name;
  } else if (const char* user = std::getenv("USER"); user != nullptr) {
    actor.name = user;
  }
  return actor;
}

CommandLineHistory::CommandLineHistory(int64_t user_id)
    : HistoryRecorder(Actor{user_id, "", std::string(kCommandLine)}) {}

void CommandLineHistory::BeforeCommit(data::Connection& conn, const Change& change) {
  if (!schema_updated_) {
    data::UpdateSchemaInTransaction(conn);
    schema_updated_ = true;
  }
  HistoryRecorder::BeforeCommit(conn, change);
}

int64_t SessionUser(const SessionObject& session) {
  try {
    return ToInt16(session.Item("userid"), "userid");
  } catch (const Error&) {
    return 0;
  }
}

}  // namespace quillmark::history

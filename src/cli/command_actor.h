// Who a change made from the shell is recorded under: the operating-system
// account running the command, from the command line.
#ifndef QUILLMARK_CLI_COMMAND_ACTOR_H_
#define QUILLMARK_CLI_COMMAND_ACTOR_H_

#include "history/history.h"

namespace quillmark::cli {

// user_id 0, the effective user's account name (else $USER, else empty),
// address history::kCommandLine.
history::Actor CommandActor();

}  // namespace quillmark::cli

#endif  // QUILLMARK_CLI_COMMAND_ACTOR_H_

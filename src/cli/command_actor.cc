/*
 * Names the actor after the effective user, so a command run through sudo is recorded as root;
 * $USER counts only when the account lookup gives no name.
 */
#include "cli/command_actor.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace quillmark::cli {

history::Actor CommandActor() {
  history::Actor actor{.address = std::string(history::kCommandLine)};
  if (const passwd* account = getpwuid(geteuid()); account != nullptr && account->pw_name) {
    actor.name = account->pw_name;
  } else if (const char* user = std::getenv("USER"); user != nullptr) {
    actor.name = user;
  }
  return actor;
}

}  // namespace quillmark::cli

// Running another program directly, never through a shell, and waiting for
// it; and the environment it is handed.
#ifndef QUILLMARK_TOOLS_CHILD_PROCESS_H_
#define QUILLMARK_TOOLS_CHILD_PROCESS_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmark::tools {

struct ChildOutcome {
  int exit_code = -1;  // its exit status, or 128 + the signal that ended it
  std::string out;     // its standard output, when collected
};

// Runs the program at `path` with the words `args` (args[0] is its name)
// and exactly the variables `env` ("NAME=value"), standard input from
// /dev/null and our standard error. Its standard output is collected into
// `out` when `collect_out`, else it is ours. Throws quillmark::Error when it
// can't be started.
ChildOutcome RunChild(const std::string& path, const std::vector<std::string>& args,
                      const std::vector<std::string>& env, bool collect_out);

// The path of the executable file `name` in the first folder of $PATH that
// has one; nullopt when none has.
std::optional<std::string> FindOnPath(std::string_view name);

// This process's environment with the variables of `set` given those values
// and the names in `unset` left out.
std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& set,
                                          const std::vector<std::string>& unset = {});

}  // namespace quillmark::tools

#endif  // QUILLMARK_TOOLS_CHILD_PROCESS_H_

// quillmark serve: the web host, which parses its own options.
#include <string>
#include <vector>

#include "cli/commands.h"
#include "host/serve_command.h"

namespace quillmark::cli {

int RunServe(Args args) {
  return host::RunServe(std::vector<std::string>(args.begin(), args.end()));
}

}  // namespace quillmark::cli

// UsageError: the command line was wrong. main prints the message and the
// usage of the command concerned on stderr and exits 2.
#ifndef QUILLMARK_CLI_USAGE_ERROR_H_
#define QUILLMARK_CLI_USAGE_ERROR_H_

#include <stdexcept>
#include <string>
#include <string_view>

namespace quillmark::cli {

// Not a quillmark::Error on purpose: a usage mistake is the caller's, not a
// failure of the system, and exits with its own code.
class UsageError : public std::runtime_error {
 public:
  // `command` names the subcommand whose usage to show; empty for the
  // general usage.
  UsageError(std::string_view command, const std::string& message)
      : std::runtime_error(message), command_(command) {}
  const std::string& command() const { return command_; }

 private:
  std::string command_;
};

}  // namespace quillmark::cli

#endif  // QUILLMARK_CLI_USAGE_ERROR_H_

// `quillmark serve`: the web host as a command.
//
//   quillmark serve --db URL [--listen 127.0.0.1:8080] [--org NAME]
//                   [--default-password PW] [--secure-cookies] [--help]
//
// Each option can also come from the environment (QUILLMARK_DB,
// QUILLMARK_LISTEN, QUILLMARK_ORG, QUILLMARK_DEFAULT_PASSWORD,
// QUILLMARK_SECURE_COOKIES=1); options win.
#ifndef QUILLMARK_HOST_SERVE_COMMAND_H_
#define QUILLMARK_HOST_SERVE_COMMAND_H_

#include <map>
#include <string>
#include <vector>

#include "host/host_config.h"

namespace quillmark::host {

extern const char kServeUsage[];

struct ServeOptions {
  HostConfig config;
  std::string default_password;
  bool has_default_password = false;
  bool help = false;
};

// Parses the arguments after "serve" over the environment's values. Throws
// Error with a message for wrong usage.
ServeOptions ParseServeOptions(const std::vector<std::string>& args,
                               const std::map<std::string, std::string>& env);

// Runs the host until SIGINT or SIGTERM. `args` are the arguments after
// "serve". Returns 0 after a clean stop, 2 for wrong usage (usage text on
// stderr), 1 when the host cannot start.
int RunServe(const std::vector<std::string>& args);

}  // namespace quillmark::host

#endif  // QUILLMARK_HOST_SERVE_COMMAND_H_

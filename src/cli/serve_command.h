// quillmark serve: the web host as a command.
//
//   quillmark serve --db URL [--listen 127.0.0.1:8080] [--origin URL]...
//                   [--trusted-proxy ADDR]... [--org NAME]
//                   [--default-password PW] [--secure-cookies] [listener
//                   settings: --max-connections N, --workers N, ...] [--help]
//
// Each option can also come from the environment (QUILLMARK_DB,
// QUILLMARK_LISTEN, ..., QUILLMARK_SECURE_COOKIES=1; QUILLMARK_ORIGIN and
// QUILLMARK_TRUSTED_PROXY may hold several, separated by spaces or commas;
// the usage text lists them); options win. Without --origin the listen
// address must be a loopback one and cookies not Secure. RunServe
// (commands.h) runs the host until SIGINT or SIGTERM, lets the requests in
// flight finish and returns 0.
#ifndef QUILLMARK_CLI_SERVE_COMMAND_H_
#define QUILLMARK_CLI_SERVE_COMMAND_H_

#include <chrono>
#include <string>
#include <vector>

#include "cli/args.h"
#include "web/app/host_config.h"

namespace quillmark::cli {

struct ServeOptions {
  web::HostConfig config;
  // How long requests in flight may take to finish at SIGTERM or SIGINT.
  std::chrono::milliseconds stop_timeout{10'000};
  std::string default_password;
  bool has_default_password = false;
  // The zone the history's times are shown in; empty keeps the machine's.
  std::string time_zone;
  bool help = false;
};

// Reads the arguments after "serve" over the environment's settings.
// Throws UsageError for wrong usage.
ServeOptions ParseServeOptions(const std::vector<std::string>& args, const Environment& env);

}  // namespace quillmark::cli

#endif  // QUILLMARK_CLI_SERVE_COMMAND_H_

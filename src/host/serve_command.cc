/*
 * Runs the web host from the command line until a stop signal arrives. Options are gathered from
 * the environment first and overwritten by the arguments, then a short-lived connection probes and
 * prepares the database before WebHost starts. The order in RunServe matters: the environment and
 * the signal mask are set before the host starts, and the main thread then does nothing but wait
 * for the signal.
 */
#include "host/serve_command.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "data/connection.h"
#include "data/recordset.h"
#include "host/site_setup.h"
#include "host/web_host.h"
#include "quillmark/errors.h"

extern char** environ;

namespace quillmark::host {

const char kServeUsage[] =
    "Usage: quillmark serve --db URL [--listen HOST:PORT] [--org NAME]\n"
    "                       [--default-password PW] [--secure-cookies]\n"
    "\n"
    "Serves the administration site: /class, /admin and /profile behind a sign-in.\n"
    "Ctrl-C (SIGINT) or SIGTERM stops it.\n"
    "\n"
    "Options, each also an environment variable (options win):\n"
    "  --db URL               sqlite:PATH or postgresql://…            QUILLMARK_DB\n"
    "  --listen HOST:PORT     where to listen, default 127.0.0.1:8080  QUILLMARK_LISTEN\n"
    "  --org NAME             the organisation's name on the pages     QUILLMARK_ORG\n"
    "  --default-password PW  prefills the new-administrator form      QUILLMARK_DEFAULT_PASSWORD\n"
    "  --secure-cookies       served over HTTPS by a proxy in front:   QUILLMARK_SECURE_COOKIES=1\n"
    "                         cookies get Secure, the origin is https\n"
    "  --help                 this text\n"
    "\n"
    "Create the database and the first administrator with\n"
    "  quillmark init --db URL --admin NAME [--demo]\n";

namespace {

// Splits at the first "=", so a database URL with "=" in its query part stays whole.
std::map<std::string, std::string> Environment() {
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv = *e;
    size_t eq = kv.find('=');
    if (eq != std::string_view::npos && kv.starts_with("QUILLMARK_")) {
      env.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
    }
  }
  return env;
}

bool IsTrue(const std::string& v) { return v == "1" || v == "true" || v == "yes"; }

}  // namespace

ServeOptions ParseServeOptions(const std::vector<std::string>& args,
                               const std::map<std::string, std::string>& env) {
  ServeOptions options;
  HostConfig& config = options.config;
  // Calls `apply` when the variable exists, even with an empty value. These calls must stay ahead
  // of the argument loop, since the later assignment wins.
  auto from_env = [&](const char* name, auto apply) {
    if (auto it = env.find(name); it != env.end()) apply(it->second);
  };
  from_env("QUILLMARK_DB", [&](const std::string& v) { config.db_url = v; });
  from_env("QUILLMARK_LISTEN", [&](const std::string& v) { config.listen = v; });
  from_env("QUILLMARK_ORG", [&](const std::string& v) { config.org = v; });
  from_env("QUILLMARK_DEFAULT_PASSWORD", [&](const std::string& v) {
    options.default_password = v;
    // Tells a default password given as empty text from none given; the text alone couldn't.
    options.has_default_password = true;
  });
  from_env("QUILLMARK_SECURE_COOKIES",
           [&](const std::string& v) { config.secure_cookies = IsTrue(v); });

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Takes the next argument, whatever it looks like, and moves `i` onto it, so the loop's own
    // ++i goes on after the value. At the end of the list it throws, with the option's name in the
    // message.
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw Error(arg + " needs a value");
      return args[++i];
    };
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--db") {
      config.db_url = value();
    } else if (arg == "--listen") {
      config.listen = value();
    } else if (arg == "--org") {
      config.org = value();
    } else if (arg == "--default-password") {
      options.default_password = value();
      options.has_default_password = true;
    } else if (arg == "--secure-cookies") {
      config.secure_cookies = true;
    } else {
      throw Error("unknown argument \"" + arg + "\"");
    }
  }
  // Asking for help works without a database address. Otherwise the listen address is parsed here
  // with its result dropped, so that an error it throws counts as wrong usage (exit code 2) rather
  // than a failed start.
  if (!options.help) {
    if (config.db_url.empty()) throw Error("--db URL (or QUILLMARK_DB) is required");
    ParseListenAddress(config.listen);
  }
  return options;
}

int RunServe(const std::vector<std::string>& args) {
  ServeOptions options;
  try {
    options = ParseServeOptions(args, Environment());
  } catch (const Error& e) {
    std::cerr << "quillmark serve: " << e.what() << "\n\n" << kServeUsage;
    return 2;
  }
  if (options.help) {
    std::cout << kServeUsage;
    return 0;
  }
  // The component reads the installation's setting from the environment;
  // set before any thread starts.
  if (options.has_default_password) {
    // The last argument, 1, replaces a value already in the environment, so the option wins for
    // the component as well.
    setenv("QUILLMARK_DEFAULT_PASSWORD", options.default_password.c_str(), 1);
  }

  // SIGINT and SIGTERM are taken by sigwait below; every thread started
  // from here on inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // sigwait needs its signals blocked. Unblocked, their default action would end the process
  // before host.Stop() could run.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // Writing to a connection the browser has closed then fails with an error instead of ending the
  // whole process.
  signal(SIGPIPE, SIG_IGN);

  try {
    data::Connection conn;
    conn.Open(options.config.db_url);
    try {
      // The count itself is not used; the query shows whether the table can be read. It has its
      // own catch so that this failure gets the hint about `quillmark init`, while a failed Open
      // goes to the general handler below.
      conn.Query("select count(*) from ywusers");
    } catch (const DatabaseError&) {
      std::cerr << "quillmark serve: the database has no site tables; create them with "
                   "`quillmark init --db URL --admin NAME`\n";
      return 1;
    }
    // Comes after the probe, so a database that fails it is turned away before this step.
    EnsureHostTables(conn);
    conn.Close();

    WebHost host(options.config);
    host.Start();
    // Cutting at the last ":" keeps an IPv6 host whole: "[::1]:8080" gives "[::1]". The port comes
    // from the running host, not from the option's text.
    std::cerr << "quillmark: serving http://" << options.config.listen.substr(
                     0, options.config.listen.rfind(':'))
              << ":" << host.port() << "/  (Ctrl-C stops)" << std::endl;
    int signal_number = 0;
    // Blocks the main thread until SIGINT or SIGTERM is pending, then returns normally, so the
    // shutdown below is ordinary code and not a signal handler.
    sigwait(&stop_signals, &signal_number);
    std::cerr << "quillmark: stopping" << std::endl;
    host.Stop();
  } catch (const Error& e) {
    // The database address may hold a password.
    std::string message = e.what();
    const std::string& url = options.config.db_url;
    for (size_t at = message.find(url); !url.empty() && at != std::string::npos;
         at = message.find(url, at)) {
      message.replace(at, url.size(), "<database>");
    }
    std::cerr << "quillmark serve: " << message << "\n";
    return 1;
  }
  return 0;
}

}  // namespace quillmark::host

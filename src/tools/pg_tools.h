// Running PostgreSQL's own client programs (pg_dump, pg_restore) on the
// database of a connection URL. The program must be of the server's major
// version or newer, since an older one can't read a newer server. The
// connection goes to it through PG… environment variables and one
// --dbname=… word without any secret; a password goes into a pgpass file of
// this run alone (mode 0600, named by PGPASSFILE, removed afterwards), so it
// is on no command line that ps shows and in no environment.
#ifndef QUILLMARK_TOOLS_PG_TOOLS_H_
#define QUILLMARK_TOOLS_PG_TOOLS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/connection.h"

namespace quillmark::tools {

// A PostgreSQL version as its number: major * 10000 + minor from 10 on
// (150004 is 15.4), three two-digit parts before (90624 is 9.6.24).
// nullopt when `version_output` ("pg_dump (PostgreSQL) 15.4 (Debian …)")
// holds no version.
std::optional<int> PgToolVersion(std::string_view version_output);

// Whether a program of version `tool` can work with a server of version
// `server` (both as numbers): its major version is the server's or later.
bool PgToolFitsServer(int tool, int server);

// The path of `tool` on $PATH, checked against the server `conn` is
// connected to. Throws quillmark::Error saying what to install when it is
// missing, older than the server or doesn't tell its version.
std::string FindPgTool(std::string_view tool, data::Connection& conn);

// Runs the program at `path` with `args` on the database of `url` (whose
// connection `conn` is), never prompting for a password; its output goes to
// ours. Returns its exit status. Throws quillmark::Error when it can't be
// started or the URL carries a secret that can't be handed over unseen.
int RunPgTool(const std::string& path, const std::string& url, data::Connection& conn,
              const std::vector<std::string>& args);

}  // namespace quillmark::tools

#endif  // QUILLMARK_TOOLS_PG_TOOLS_H_

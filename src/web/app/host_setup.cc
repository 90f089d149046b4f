#include "web/app/host_setup.h"

#include <cstdint>

#include "accounts/site_setup.h"
#include "data/connection.h"
#include "quillmark/errors.h"

namespace quillmark::web {

void PrepareSiteDatabase(const std::string& db_url) {
  data::Connection conn;
  conn.Open(db_url);
  if (!accounts::UpdateSiteDatabase(conn)) {
    throw Error(
        "the database has no site tables; create them with "
        "`quillmark init --db URL --admin NAME`");
  }
  conn.Close();
}

std::optional<std::string> FitConnectionsToOpenFileLimit(http::ServerLimits& limits) {
  if (limits.workers == 0) limits.workers = http::DefaultWorkers();
  const uint64_t reserve = 64 + 4 * uint64_t{limits.workers};
  const uint64_t wanted = limits.max_connections + reserve;
  const uint64_t got = http::RaiseOpenFileLimit(wanted);
  if (got >= wanted) return std::nullopt;
  const uint64_t fits = got > reserve + 16 ? got - reserve : 16;
  std::string note = "the open-file limit is " + std::to_string(got) + ", so at most " +
                     std::to_string(fits) + " connections, not " +
                     std::to_string(limits.max_connections) +
                     " (raise it with `ulimit -n` or LimitNOFILE=)";
  limits.max_connections = static_cast<unsigned>(fits);
  return note;
}

}  // namespace quillmark::web

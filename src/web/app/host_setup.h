// What the host needs before it serves: a site database ready for it, and
// no more connections than the process can keep open.
#ifndef QUILLMARK_WEB_APP_HOST_SETUP_H_
#define QUILLMARK_WEB_APP_HOST_SETUP_H_

#include <optional>
#include <string>

#include "http/http_server.h"

namespace quillmark::web {

// Opens `db_url` and readies it for the host: throws Error, saying how to
// create them, when the database has no site tables; else brings it up to
// date (accounts::UpdateSiteDatabase). Throws DatabaseError when the
// database can't be opened or changed, holds only some of the site tables,
// or is at a schema version newer than this build knows.
void PrepareSiteDatabase(const std::string& db_url);

// Every connection is a descriptor; so are the database's files and the
// workers' connections. Fills in limits.workers when it is 0 and raises the
// open-file limit to hold them all; where the hard limit is lower, lowers
// limits.max_connections to what fits, since serving fewer beats failing to
// accept. Returns the sentence for the operator then; nullopt when all fit.
std::optional<std::string> FitConnectionsToOpenFileLimit(http::ServerLimits& limits);

}  // namespace quillmark::web

#endif  // QUILLMARK_WEB_APP_HOST_SETUP_H_

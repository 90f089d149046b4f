// The site database's schema: its versions and the ordered steps between
// them (data/migrations/), each recorded in qm_schema_versions as it is
// applied. A database from before versions were recorded is read through
// the catalogue once, the first time, and the steps it holds are recorded.
//
// Every step runs under one lock, the one all set-up transactions share, and
// records its version in its own transaction: two processes updating one
// database never both apply a step. A database at a version newer than this
// build knows is refused (DatabaseError) and never changed.
#ifndef QUILLMARK_DATA_SCHEMA_H_
#define QUILLMARK_DATA_SCHEMA_H_

#include "data/connection.h"

namespace quillmark::data {

enum class SchemaResult { kCreated, kAlreadyPresent };

// The newest version this build knows.
int LatestSchemaVersion();

// Creates the four site tables (version 1) in one transaction on a database
// that has none of them, and goes no further; a database that already has
// them is left as it is. A database holding only some of them is an error
// (DatabaseError), since completing it could hide a damaged installation.
SchemaResult CreateSiteSchema(Connection& conn);

// Brings a site database to LatestSchemaVersion(), oldest step first.
// False, with the database left as it was, when it holds none of the site
// tables. Throws DatabaseError for a database holding only some of them,
// one at a newer version, or a step that fails (that step is undone, those
// before it stay).
bool UpdateSchema(Connection& conn);

// UpdateSchema inside the caller's open write transaction, which the steps
// join: for a change that brings an older database up to date only if it
// commits.
bool UpdateSchemaInTransaction(Connection& conn);

// The highest version recorded; 0 for a database without the record.
int RecordedSchemaVersion(Connection& conn);

}  // namespace quillmark::data

#endif  // QUILLMARK_DATA_SCHEMA_H_

// A consistent copy of a site database taken while the site serves, and
// putting one into a new, empty database. SQLite copies through its online
// backup into one self-contained file; PostgreSQL through pg_dump's custom
// format and pg_restore (pg_tools.h). Each call opens its own connections
// from a connection string (PostgreSQL's programs also need it free of
// secrets other than the password). Failures throw quillmark::Error, whose
// message is for the operator; DatabaseError when the engine refuses.
#ifndef QUILLMARK_TOOLS_BACKUP_H_
#define QUILLMARK_TOOLS_BACKUP_H_

#include <string>

namespace quillmark::tools {

// Copies the database of `db` into the file `file`, which only this user
// can read. An existing `file` is refused before any work unless `replace`.
// The copy is written beside `file` and put in place whole, never over a
// file that appeared meanwhile unless `replace`: a failure leaves `file` as
// it was and nothing beside it. A SQLite copy must pass its integrity check.
void BackupDatabase(const std::string& db, const std::string& file, bool replace);

// Puts the backup in `file` into the database of `db`, which must hold no
// tables. A SQLite `file` must pass its integrity check first, and a
// database file the restore created is removed when it fails; a PostgreSQL
// restore is one transaction, so one that fails leaves the database empty.
void RestoreDatabase(const std::string& db, const std::string& file);

}  // namespace quillmark::tools

#endif  // QUILLMARK_TOOLS_BACKUP_H_

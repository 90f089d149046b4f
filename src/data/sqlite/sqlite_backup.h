// Copying a SQLite database file page by page while other connections keep
// using it, and checking a file's soundness. Each call opens its own
// connections; none shares a handle with a SqliteDriver.
#ifndef QUILLMARK_DATA_SQLITE_SQLITE_BACKUP_H_
#define QUILLMARK_DATA_SQLITE_SQLITE_BACKUP_H_

#include <chrono>
#include <string>
#include <vector>

namespace quillmark::data {

// How a copy shares the source with the site's own writers: at most
// `pages_per_step` pages under one read lock, then a `pause` without one. A
// step that finds the source or the target locked waits a pause and tries
// again, for at most `busy_limit` in a row.
struct SqliteCopyPace {
  int pages_per_step = 256;
  std::chrono::milliseconds pause{2};
  std::chrono::milliseconds busy_limit{30000};
};

// Copies the database in the file `from` (which must exist) into the file
// `to` (created when absent), as the source stood at one moment. On a
// source in WAL mode that moment is the copy's start: it reads one
// snapshot throughout, so writers never wait for it and the copy never
// starts over. On another journal mode each step takes a shared lock of its
// own, and a write between steps starts the copy over. The copy is left in
// rollback-journal mode, one self-contained file. Throws DatabaseError (with
// SQLite's message and the file's name) when `from` is missing or no
// database, when `to` holds any table or other schema object already, or
// when a step fails; `to` is then left without the copied pages.
void SqliteCopyDatabase(const std::string& from, const std::string& to,
                        const SqliteCopyPace& pace = {});

// What PRAGMA integrity_check reports wrong in the database file at `path`,
// opened read-only; empty when the file is sound. Throws DatabaseError when
// the file is missing or is no SQLite database.
std::vector<std::string> SqliteIntegrityProblems(const std::string& path);

// The number of tables, indexes, views and triggers in the database file at
// `path`; 0 for a file that does not exist or is empty. Throws DatabaseError
// when it can't be read or is no SQLite database.
int SqliteSchemaObjectCount(const std::string& path);

}  // namespace quillmark::data

#endif  // QUILLMARK_DATA_SQLITE_SQLITE_BACKUP_H_

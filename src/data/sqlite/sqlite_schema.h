// The tables in SQLite's types, and how to look one up in its catalogue:
// what SqliteDriver hands out as its CreateStatements and HasTable.
#ifndef QUILLMARK_DATA_SQLITE_SQLITE_SCHEMA_H_
#define QUILLMARK_DATA_SQLITE_SQLITE_SCHEMA_H_

#include <string_view>

#include "data/driver.h"

namespace quillmark::data {

// One row when a table named by the parameter exists, letter case aside.
extern const std::string_view kSqliteHasTable;

// The site's and the host's tables.
extern const TableStatements kSqliteTables;

}  // namespace quillmark::data

#endif  // QUILLMARK_DATA_SQLITE_SQLITE_SCHEMA_H_

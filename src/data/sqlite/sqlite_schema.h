// How to look a table, a column or an index up in SQLite's catalogue: what
// SqliteDriver runs for HasTable, HasColumn and HasIndex.
#ifndef QUILLMARK_DATA_SQLITE_SQLITE_SCHEMA_H_
#define QUILLMARK_DATA_SQLITE_SQLITE_SCHEMA_H_

#include <string_view>

namespace quillmark::data {

// One row when a table named by the parameter exists, letter case aside.
extern const std::string_view kSqliteHasTable;

// One row when the table named by the first parameter has a column named
// by the second, letter case aside.
extern const std::string_view kSqliteHasColumn;

// One row when an index named by the parameter exists, letter case aside.
extern const std::string_view kSqliteHasIndex;

}  // namespace quillmark::data

#endif  // QUILLMARK_DATA_SQLITE_SQLITE_SCHEMA_H_

// How to look a table, a column or an index up in PostgreSQL's catalogue,
// in the current schema: what PostgresDriver runs for HasTable, HasColumn
// and HasIndex.
#ifndef QUILLMARK_DATA_POSTGRES_POSTGRES_SCHEMA_H_
#define QUILLMARK_DATA_POSTGRES_POSTGRES_SCHEMA_H_

#include <string_view>

namespace quillmark::data {

// One row when the table named by the parameter exists in the current
// schema, letter case aside.
extern const std::string_view kPostgresHasTable;

// One row when the table named by the first parameter has a column named
// by the second, letter case aside.
extern const std::string_view kPostgresHasColumn;

// One row when an index named by the parameter exists in the current
// schema, letter case aside.
extern const std::string_view kPostgresHasIndex;

}  // namespace quillmark::data

#endif  // QUILLMARK_DATA_POSTGRES_POSTGRES_SCHEMA_H_

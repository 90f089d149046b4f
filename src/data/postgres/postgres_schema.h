// The tables in PostgreSQL's types, and how to look one up in its catalogue:
// what PostgresDriver hands out as its CreateStatements and HasTable.
#ifndef QUILLMARK_DATA_POSTGRES_POSTGRES_SCHEMA_H_
#define QUILLMARK_DATA_POSTGRES_POSTGRES_SCHEMA_H_

#include <string_view>

#include "data/driver.h"

namespace quillmark::data {

// One row when the table named by the parameter exists in the current
// schema, letter case aside.
extern const std::string_view kPostgresHasTable;

// The site's and the host's tables: the same tables and indexes as on
// the embedded engine.
extern const TableStatements kPostgresTables;

}  // namespace quillmark::data

#endif  // QUILLMARK_DATA_POSTGRES_POSTGRES_SCHEMA_H_
